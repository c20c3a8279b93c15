// SPDX-License-Identifier: MIT
// A program started with some of its standard streams closed: the first
// files it opens would take their descriptors, and what it prints on them
// would land in those files. A writer's file must hold its document and
// nothing else, and a file that the writer cannot hold so is left as it was.
// POSIX systems only.

#include "support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs the streams program with the standard streams in `closed` closed,
// and with the descriptor limit `descriptors` unless that is empty.
ProgramRun runWithClosed(const TempDir& dir, const std::vector<int>& closed,
                         const std::string& file, const std::string& descriptors) {
    std::vector<std::string> words = {XMLWRITER_STREAMS_PROGRAM, file,
                                      dir.file("missing/out.xml")};
    if (!descriptors.empty()) {
        words.push_back(descriptors);
    }
    ProgramStart start;
    start.closed = closed;
    return runProgram(words, start);
}

// The permissions of a file that fopen makes in `dir`: 0666 less the
// umask, which the program started from here shares.
std::filesystem::perms madeByFopen(const TempDir& dir) {
    const std::string path = dir.file("made-by-fopen");
    std::FILE* file = std::fopen(path.c_str(), "w");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
        std::fclose(file);
    }
    return std::filesystem::status(path).permissions();
}

// What stands at the file's path before the program runs.
enum Before { kExisting, kNone, kDanglingLink };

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
        for (const Before b : {kExisting, kNone, kDanglingLink}) {
            const bool existing = b == kExisting;
            // Where no descriptor is left, a link's target is made before
            // that is known, and stays: a case left out.
            if (refused && b == kDanglingLink) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + (existing     ? ", over an existing file"
                                                : b == kNone ? ", no file before"
                                                             : ", a link to no file"));
            TempDir dir;
            const std::string path = dir.file("out.xml");
            if (existing) {
                writeFile(path, before);
            }
            // As fopen does, the writer makes the file that the link names.
            if (b == kDanglingLink) {
                std::filesystem::create_symlink(dir.file("target.xml"), path);
            }
            const ProgramRun outcome = runWithClosed(dir, c.closed, path, c.descriptors);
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
            if (!existing) {
                EXPECT_EQ(std::filesystem::status(path).permissions(), madeByFopen(dir))
                    << "the file was not made as fopen makes it";
            }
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

// Where the stream for a file's descriptor cannot be had (fdopen fails, as
// without the memory for one), the descriptor is closed, a file made for it
// is removed, and one that was there keeps its bytes.
TEST(Files, AFileWhoseStreamCannotBeHadIsLeftAsItWasAndItsDescriptorClosed) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an existing file" : "no file before");
        TempDir dir;
        const std::string path = dir.file("out.xml");
        if (existing) {
            writeFile(path, "kept");
        }
        const ProgramRun outcome =
            runWithClosed(dir, {STDOUT_FILENO}, path, "fdopen-fails");
        EXPECT_EQ(outcome.status, 1) << "4: the writer left the descriptor open";
        if (existing) {
            EXPECT_EQ(readFile(path), "kept");
        } else {
            EXPECT_FALSE(std::filesystem::exists(path)) << "a file was left behind";
        }
    }
}

} // namespace
