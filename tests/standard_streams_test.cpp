// SPDX-License-Identifier: MIT
// A program started with some of its standard streams closed: the first
// files it opens would take their descriptors, and what it prints on them
// would land in those files. A writer's file must hold its document and
// nothing else. POSIX systems only.

#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the streams program, through the cross build's emulator where there
// is one, with one standard stream closed and the others on /dev/null, and
// returns its exit status, or
// -1 when it did not exit. The program is started with posix_spawn, not
// fork: under qemu-i386 a forked child of a 32-bit x86 program hangs before
// it can exec.
int runWithClosed(int closed, const std::string& file, const std::string& unopenable) {
    std::vector<std::string> words;
    // The emulator's words, separated by "|", then the program.
    std::istringstream emulator(TESTXMLWRITER_EMULATOR);
    for (std::string word; std::getline(emulator, word, '|');) {
        if (!word.empty()) {
            words.push_back(word);
        }
    }
    words.emplace_back(XMLWRITER_STREAMS_PROGRAM);
    words.push_back(file);
    words.push_back(unopenable);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The streams left open go nowhere, not into the test's own output.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fd == closed) {
            posix_spawn_file_actions_addclose(&actions, fd);
        } else {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        }
    }
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return -1;
}

struct ClosedCase {
    const char* name;
    int closed;
};

TEST(Files, ADocumentHoldsOnlyItselfWhenTheStandardStreamsAreClosed) {
    const std::string document =
        kDeclaration + "\n<r>" + repeat("\n\t<c>t</c>", 4) + "\n</r>";
    const ClosedCase cases[] = {
        {"standard output closed", STDOUT_FILENO},
        {"standard error closed", STDERR_FILENO},
    };
    for (const ClosedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("out.xml");
        EXPECT_EQ(runWithClosed(c.closed, path, dir.file("missing/out.xml")), 0)
            << "Flush() said that the document did not reach the file";
        EXPECT_EQ(readFile(path), document);
    }
}

} // namespace
