// SPDX-License-Identifier: MIT
// The sample program, run in a fresh folder: its exit status, what it
// prints, and the kelo.xml it leaves, byte for byte as tests/data/kelo.xml.

#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string kSaved = "See kelo.xml for output";
const std::string kUnopenable = "Unable to open output file";
const std::string kUnwritable = "Unable to write output file";

// The sample document, of exactly its size: a copy that an editor or a
// checkout rewrote with CR LF line ends or a final line break would
// otherwise pass for it, and so would a program that writes the same.
std::string sampleDocument() {
    std::string document = readFile(XMLWRITER_SAMPLE_DOCUMENT);
    EXPECT_EQ(document.size(), 294U)
        << XMLWRITER_SAMPLE_DOCUMENT << " is not the 294-byte sample document";
    return document;
}

struct ProgramCase {
    const char* name;
    // What the folder holds before the program runs in it.
    std::function<void(const TempDir&)> prepare;
    bool folderRemoved;
    int status;
    std::string printed;
    // Why the case cannot run on Windows, or null.
    const char* posixOnly;

    friend void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }
};

const ProgramCase kCases[] = {
    {"sample", [](const TempDir&) {}, false, 0, kSaved, nullptr},
    {"rerun",
     [](const TempDir& dir) {
         const std::string longer = sampleDocument() + sampleDocument() + "trailing";
         writeFile(dir.file("kelo.xml"), longer);
     },
     false, 0, kSaved, nullptr},
    {"directory",
     [](const TempDir& dir) { std::filesystem::create_directory(dir.file("kelo.xml")); },
     false, 1, kUnopenable, nullptr},
    {"disk_full",
     [](const TempDir& dir) {
         std::filesystem::create_symlink("/dev/full", dir.file("kelo.xml"));
     },
     false, 1, kUnwritable, "it needs /dev/full"},
    {"directory_gone", [](const TempDir&) {}, true, 1, kUnopenable,
     "it needs a working folder that can be removed under a running program"},
};

class Program : public testing::TestWithParam<ProgramCase> {};

TEST_P(Program, Runs) {
    const ProgramCase& c = GetParam();
#ifdef _WIN32
    if (c.posixOnly != nullptr) {
        GTEST_SKIP() << "POSIX systems only: " << c.posixOnly;
    }
#endif
    // The document is a few hundred bytes: a file past a megabyte or two is
    // a write that ran away, which the bound then ends within a second. The
    // next test's start sets the bound back.
    limitFileSize(std::uintmax_t{2} << 20);
    TempDir dir;
    c.prepare(dir);
    ProgramStart start;
    start.folder = dir.path();
    start.folderRemoved = c.folderRemoved;
    const ProgramRun run = runProgram({XMLWRITER_SAMPLE_PROGRAM}, start);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.printed);
    if (c.status != 0) {
        return;
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        left.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(left, std::vector<std::string>{"kelo.xml"}) << "what the folder holds";
    // Compared as strings, so that a failure shows the lines that differ:
    // "-" before a line only expected, "+" before one only written.
    EXPECT_EQ(sampleDocument(), readFile(dir.file("kelo.xml")));
}

INSTANTIATE_TEST_SUITE_P(Sample, Program, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ProgramCase>& tested) {
                             return std::string(tested.param.name);
                         });

} // namespace
