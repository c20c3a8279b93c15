// SPDX-License-Identifier: MIT

#include "sample_program.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <vector>

extern char** environ;

// The program is started with posix_spawn, not fork: under qemu-i386 a
// forked child of a 32-bit x86 program hangs before it can exec.
ProgramRun runSampleProgram(const std::filesystem::path& dir, bool removeDir) {
    const std::string workingDir = dir.string();
    std::vector<std::string> words;
    if (removeDir) {
        // A shell in the directory removes it, then becomes the program.
        words = {"/bin/sh", "-c", "rmdir -- \"$0\" || exit 125; exec \"$@\"", workingDir};
    }
    // The emulator's words, separated by "|", then the program.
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

    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return {-1, "pipe failed"};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    ProgramRun run{-1, spawned == 0 ? "" : "posix_spawn failed"};
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    return run;
}
