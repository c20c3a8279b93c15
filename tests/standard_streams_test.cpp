// SPDX-License-Identifier: MIT
// A program started with some of its standard streams closed: the first
// files it opens would take their descriptors, and what it prints on them
// would land in those files. A writer's file must hold its document and
// nothing else, and a file that the writer cannot hold so is left as it was.
// POSIX systems only.

#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// What the streams program did: its exit status, or -1 when it did not
// exit, and what it printed on the standard streams left open.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the streams program, through the cross build's emulator where there
// is one, with the standard streams in `closed` closed, standard input
// otherwise on /dev/null and the others on files in `dir`, and with the
// descriptor limit `descriptors` unless that is empty. The program is
// started with posix_spawn, not fork: under qemu-i386 a forked child of a
// 32-bit x86 program hangs before it can exec.
Outcome runWithClosed(const TempDir& dir, const std::vector<int>& closed,
                      const std::string& file, const std::string& descriptors) {
    std::vector<std::string> words =
        commandWords(TESTXMLWRITER_EMULATOR,
                     {XMLWRITER_STREAMS_PROGRAM, file, dir.file("missing/out.xml")});
    if (!descriptors.empty()) {
        words.push_back(descriptors);
    }
    std::vector<char*> argv = argumentVector(words);

    const std::string out = dir.file("stdout");
    const std::string err = dir.file("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (std::find(closed.begin(), closed.end(), fd) != closed.end()) {
            posix_spawn_file_actions_addclose(&actions, fd);
        } else if (fd == STDIN_FILENO) {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDONLY, 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, fd,
                                             (fd == STDOUT_FILENO ? out : err).c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
    }
    Outcome outcome;
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        outcome.status = WEXITSTATUS(status);
    }
    for (const auto& [path, text] : {std::pair{out, &outcome.out}, {err, &outcome.err}}) {
        if (std::filesystem::exists(path)) {
            *text = readFile(path);
        }
    }
    return outcome;
}

struct ClosedCase {
    const char* name;
    std::vector<int> closed;
    // The most descriptors the program may hold, or empty for no limit.
    std::string descriptors;
};

// Every combination of closed streams, over a longer file and over none:
// the file holds the document alone, and each stream left open what was
// printed on it. Where the file cannot be held above the standard
// descriptors (no descriptor is left for it there), the writer says so,
// and the file stays as it was: its bytes kept, or still missing.
TEST(Files, ADocumentHoldsOnlyItselfWhenTheStandardStreamsAreClosed) {
    const std::string document =
        kDeclaration + "\n<r>" + repeat("\n\t<c>t</c>", 4) + "\n</r>";
    const std::string unopenable = "Unable to open output file";
    const std::string before(1000, 'x');
    const ClosedCase cases[] = {
        {"standard input closed", {STDIN_FILENO}, ""},
        {"standard output closed", {STDOUT_FILENO}, ""},
        {"standard error closed", {STDERR_FILENO}, ""},
        {"standard input and output closed", {STDIN_FILENO, STDOUT_FILENO}, ""},
        {"standard input and error closed", {STDIN_FILENO, STDERR_FILENO}, ""},
        {"standard output and error closed", {STDOUT_FILENO, STDERR_FILENO}, ""},
        {"all three closed", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}, ""},
        {"standard input closed, no descriptor left above 2", {STDIN_FILENO}, "3"},
    };
    for (const ClosedCase& c : cases) {
        const bool refused = !c.descriptors.empty();
        const auto isOpen = [&c](int fd) {
            return std::find(c.closed.begin(), c.closed.end(), fd) == c.closed.end();
        };
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) +
                         (existing ? ", over an existing file" : ", no file before"));
            TempDir dir;
            const std::string path = dir.file("out.xml");
            if (existing) {
                writeFile(path, before);
            }
            const Outcome outcome = runWithClosed(dir, c.closed, path, c.descriptors);
            if (refused) {
                EXPECT_EQ(outcome.status, 1)
                    << "Flush() did not report the unopened file";
                EXPECT_EQ(outcome.out,
                          repeat(unopenable, 5) + "printed on standard output");
                if (existing) {
                    EXPECT_EQ(readFile(path), before);
                } else {
                    EXPECT_FALSE(std::filesystem::exists(path))
                        << "a file was left behind";
                }
                continue;
            }
            EXPECT_EQ(outcome.status, 0)
                << "Flush() said that the document did not reach the file";
            EXPECT_EQ(readFile(path), document);
            EXPECT_EQ(outcome.out,
                      isOpen(STDOUT_FILENO)
                          ? repeat(unopenable, 4) + "printed on standard output"
                          : "");
            EXPECT_EQ(outcome.err,
                      isOpen(STDERR_FILENO)
                          ? "printed on standard errorlogged on standard error\n"
                          : "");
        }
    }
}

} // namespace
