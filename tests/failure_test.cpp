// SPDX-License-Identifier: MIT
// Files that cannot be opened and writes that fail. This program builds the
// writer itself with its writes made through stand-ins for fprintf and
// fputc, defined here, which fail any one of them by its result alone, the
// stream's error flag left clear: as a call whose output passes INT_MAX
// does, returning -1, or as one that wrote less than it was given, with a
// count one short; or as a character whose write failed on a stream whose
// caller cleared the error flag since.

#include "xmlwriter.h"

#include "support.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct FprintfStandIn {
    int calls = 0;          // formatted writes to files seen since the last reset
    int failCall = 0;       // the one to fail, counted from 1; 0 for none
    bool failShort = false; // whether it fails by a short count rather than -1
};

FprintfStandIn gFprintf;

struct FputcStandIn {
    int calls = 0;    // character writes to files seen since the last reset
    int failCall = 0; // the one to fail, counted from 1; 0 for none
};

FputcStandIn gFputc;

} // namespace

// Named by XMLWRITER_FPUTC where this program builds the writer.
int xmlwriter_test_fputc(int character, FILE* stream) {
    if (++gFputc.calls == gFputc.failCall) {
        return EOF;
    }
    return fputc(character, stream);
}

// Named by XMLWRITER_FPRINTF where this program builds the writer.
int xmlwriter_test_fprintf(FILE* stream, const char* format, ...) {
    const bool fails = ++gFprintf.calls == gFprintf.failCall;
    if (fails && !gFprintf.failShort) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    // The analyzer loses track of va_start here.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    const int result = vfprintf(stream, format, args);
    va_end(args);
    return fails && result > 0 ? result - 1 : result;
}

namespace {

TEST(Failures, FileThatCannotBeOpenedIsReportedAndNothingIsWritten) {
    TempDir dir;
    const std::string path = dir.file("missing/out.xml");
    CaptureStdout out;
    {
        xmlwriter xml(path);
        EXPECT_EQ(out.text(), "Unable to open output file");
        xml.AddAtributes("a", "b");
        xml.Createtag("a");
        xml.AddComment("c");
        xml.CreateChild("d", "e");
        xml.CloseLasttag();
        xml.CloseLasttag();
        xml.CloseAlltags();
        EXPECT_FALSE(xml.Flush());
    }
    EXPECT_EQ(out.text(), "Unable to open output file");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(Failures, FlushTellsWhetherEverythingReachedTheFile) {
    TempDir dir;
    CaptureStdout out;
    {
        xmlwriter xml(dir.file("out.xml"));
        xml.CreateChild("a", "b");
        EXPECT_TRUE(xml.Flush());
        EXPECT_EQ(readFile(dir.file("out.xml")), kDeclaration + "\n<a>b</a>");
    }
    EXPECT_EQ(out.text(), "");
}

// A document with every kind of formatted write: the declaration, a start
// tag, an attribute's name and value, a comment, a whole element, end tags.
void writeSample(const std::string& path) {
    xmlwriter xml(path);
    xml.AddAtributes("id", "1");
    xml.Createtag("r");
    xml.AddComment("c");
    xml.CreateChild("a", "b");
    xml.CloseAlltags();
    EXPECT_EQ(xml.Flush(), gFprintf.failCall == 0 && gFputc.failCall == 0);
}

TEST(Failures, AFormattedWriteFailingByItsResultAloneIsReported) {
    TempDir dir;
    const std::string path = dir.file("out.xml");
    gFprintf = {};
    {
        CaptureStdout out;
        writeSample(path);
        EXPECT_EQ(out.text(), "");
    }
    const int calls = gFprintf.calls;
    ASSERT_EQ(calls, 8) << "the writer's formatted writes do not all reach the stand-in";
    for (const bool failShort : {false, true}) {
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE("formatted write " + std::to_string(n) +
                         (failShort ? " counting one byte short" : " returning -1"));
            gFprintf = {0, n, failShort};
            CaptureStdout out;
            writeSample(path);
            EXPECT_EQ(out.text(), "Unable to write output file");
        }
    }
    gFprintf = {};
}

// A line break, a tab or a ">" that fails is reported though the stream's
// error flag is clear, as a caller that clears it between calls leaves it.
TEST(Failures, ACharacterWriteFailingByItsResultAloneIsReported) {
    TempDir dir;
    const std::string path = dir.file("out.xml");
    gFputc = {};
    writeSample(path);
    const int calls = gFputc.calls;
    ASSERT_EQ(calls, 7) << "the writer's character writes do not all reach the stand-in";
    for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE("character write " + std::to_string(n));
        gFputc = {0, n};
        CaptureStdout out;
        writeSample(path);
        EXPECT_EQ(out.text(), "Unable to write output file");
    }
    gFputc = {};
}

TEST(Failures, AWriteFailingWithTheErrorFlagIsReported) {
#ifdef _WIN32
    GTEST_SKIP() << "no device here refuses every write";
#endif
    struct FlagCase {
        const char* name;
        int children; // enough to fill the stream's buffer fails a write midway
    };
    for (const FlagCase c : {FlagCase{"at the final flush", 1},
                             FlagCase{"in the middle of the document", 100000}}) {
        SCOPED_TRACE(c.name);
        CaptureStdout out;
        xmlwriter full("/dev/full");
        for (int i = 0; i < c.children; ++i) {
            full.CreateChild("a", "b");
        }
        EXPECT_FALSE(full.Flush());
        EXPECT_EQ(out.text(), "Unable to write output file");
        EXPECT_FALSE(full.Flush()) << "a failed write is not forgotten";
    }
}

} // namespace
