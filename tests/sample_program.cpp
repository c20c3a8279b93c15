// SPDX-License-Identifier: MIT

#include "sample_program.h"

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <vector>

ProgramRun runSampleProgram(const std::filesystem::path& dir, bool removeDir) {
    // The emulator's words, separated by "|", then the program; all made
    // before the fork.
    std::vector<std::string> words;
    std::istringstream emulator(TESTXMLWRITER_EMULATOR);
    for (std::string word; std::getline(emulator, word, '|');) {
        if (!word.empty()) {
            words.push_back(word);
        }
    }
    words.emplace_back(TESTXMLWRITER_PATH);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const std::string workingDir = dir.string();

    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return {-1, "pipe failed"};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (chdir(workingDir.c_str()) != 0 ||
            (removeDir && rmdir(workingDir.c_str()) != 0)) {
            _exit(125);
        }
        execvp(argv[0], argv.data());
        _exit(126);
    }
    close(pipeFds[1]);
    ProgramRun run{-1, ""};
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    return run;
}
