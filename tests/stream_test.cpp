// SPDX-License-Identifier: MIT
// A writer on a stream that the caller owns, and writers that move.

#include "xmlwriter.h"

#include "sample_document.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

// Both sides write through the same stdio stream, so "before" may still sit in its buffer when the
// writer starts; the document has to follow it there rather than go round the buffer. The inner
// scope destroys the writer before "after" is put, which shows that its destructor leaves the
// caller's stream open.
TEST(Streams, TheCallersBytesStayInOrderAroundTheDocumentAndTheStreamStaysOpen) {
    MemoryStream stream;
    std::fputs("before", stream.get());
    {
        xmlwriter xml(stream.get());
        writeSample(xml);
        EXPECT_TRUE(xml.Flush());
    }
    EXPECT_GE(std::fputs("after", stream.get()), 0) << "the caller's stream is closed";
    EXPECT_EQ(stream.contents(), "before" + kDeclaration + kSampleBody + "after");
}

// The same calls go to a file opened by path, to a stream in memory and, in a separate process, to
// standard output. All three are held to one expected string, so a newline translated on one route
// alone would show.
TEST(Streams, AFileAMemoryStreamAndStandardOutputGetTheSameBytes) {
    TempDir dir;
    const std::string path = dir.file("out.xml");
    MemoryStream memory;
    {
        xmlwriter onFile(path);
        xmlwriter inMemory(memory.get());
        writeSample(onFile);
        writeSample(inMemory);
        EXPECT_TRUE(onFile.Flush());
        EXPECT_TRUE(inMemory.Flush());
    }
    const ProgramRun printed = runProgram({XMLWRITER_STDOUT_PROGRAM});
    EXPECT_EQ(printed.status, 0)
        << "Flush() said that standard output did not take it all";
    const std::string document = kDeclaration + kSampleBody;
    EXPECT_EQ(readFile(path), document);
    EXPECT_EQ(memory.contents(), document);
    EXPECT_EQ(printed.out, document);
}

// A pipe whose reader has gone, or a stream open only for reading, takes
// none of the document; a null stream is a writer without file.
TEST(Streams, AStreamThatTakesNoWriteIsReportedByFlush) {
    TempDir dir;
    writeFile(dir.file("in.xml"), "x");
    FILE* reading = std::fopen(dir.file("in.xml").c_str(), "rb");
    ASSERT_NE(reading, nullptr);
    int ends[2] = {-1, -1};
#ifdef _WIN32
    ASSERT_EQ(_pipe(ends, 4096, _O_BINARY), 0);
    // With the read end closed, the pipe has no reader and a write to it cannot succeed.
    _close(ends[0]);
    FILE* pipe = _fdopen(ends[1], "wb");
#else
    // The write then fails with EPIPE, as no signal ends the process.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::pipe(ends), 0);
    close(ends[0]);
    FILE* pipe = fdopen(ends[1], "wb");
#endif
    ASSERT_NE(pipe, nullptr);
    const struct {
        const char* name;
        FILE* stream;
    } streams[] = {{"a pipe whose reader has gone", pipe},
                   {"a stream open only for reading", reading},
                   {"a null stream", nullptr}};
    for (const auto& s : streams) {
        SCOPED_TRACE(s.name);
        // Only text sent through std::cout is caught here, since the capture swaps that stream's
        // buffer.
        CaptureStdout out;
        xmlwriter xml(s.stream);
        writeSample(xml);
        // Short output may stay in the stream's buffer without an error, so the failure need not
        // show before the flush.
        EXPECT_FALSE(xml.Flush());
        EXPECT_EQ(out.text(), "") << "a message could land in the document";
    }
    // Closing may try once more to write bytes still buffered for the broken pipe, so SIGPIPE has
    // to stay ignored until this is done.
    std::fclose(pipe);
    std::fclose(reading);
#ifndef _WIN32
    std::signal(SIGPIPE, previous);
#endif
    EXPECT_EQ(readFile(dir.file("in.xml")), "x");
}

// The writer is handed back with its root still open, so the caller has to close the tags to
// complete the document.
xmlwriter opened(const std::string& path) {
    xmlwriter xml(path);
    xml.Createtag("root");
    return xml;
}

TEST(Moves, TheWriterMovedToCarriesOnAndTheOneMovedFromWritesNothing) {
    TempDir dir;
    const std::string path = dir.file("out.xml");
    {
        xmlwriter from = opened(path);
        // The attribute is still waiting for its tag when the writer moves. It has to turn up on
        // the child that the new writer creates, as a="1" on t.
        from.AddAtributes("a", "1");
        xmlwriter to(std::move(from));
        // What a writer moved from does is the point here.
        // NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
        from.CreateChild("lost", "x");
        from.AddAtributes("lost", "x");
        EXPECT_FALSE(from.Flush());
        // NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
        to.CreateChild("t", "x");
        // The root was opened through the other writer, so its end tag appears only if the open
        // tags moved too.
        to.CloseAlltags();
        EXPECT_TRUE(to.Flush());
    }
    EXPECT_EQ(readFile(path), kDeclaration + "\n<root>\n\t<t a=\"1\">x</t>\n</root>");
}

TEST(Moves, AnAssignmentClosesTheFileItReplaces) {
    TempDir dir;
    const std::string replaced = dir.file("replaced.xml");
    const std::string kept = dir.file("kept.xml");
    {
        xmlwriter to(replaced);
        to.Createtag("gone");
        xmlwriter from = opened(kept);
        to = std::move(from);
        // The file is read while both writers still exist, so the assignment itself must have
        // written out the old document. It ends after the start tag, as replacing a writer does
        // not close its tags.
        EXPECT_EQ(readFile(replaced), kDeclaration + "\n<gone>");
        xmlwriter& same = to;
        // Assigning a writer to itself must keep its file and its open root: the child created
        // next has to land in kept.xml.
        to = std::move(same);
        to.CreateChild("t", "x");
        // NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
        from.CreateChild("lost", "x");
        EXPECT_FALSE(from.Flush());
        // NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
        to.CloseAlltags();
        EXPECT_TRUE(to.Flush());
    }
    EXPECT_EQ(readFile(kept), kDeclaration + "\n<root>\n\t<t>x</t>\n</root>");
}

// The root's name in the i-th document. Built by appending: g++ 12 in
// C++20 takes "w" + a string for an overlapping copy (-Wrestrict).
std::string nameOf(int i) {
    std::string name = "w";
    name += std::to_string(i);
    return name;
}

TEST(Moves, AGrowingVectorKeepsEveryDocumentWhole) {
    TempDir dir;
    std::vector<std::string> paths;
    {
        // No capacity is reserved, so growth relocates writers whose root is still open and
        // destroys the old objects, which must neither close the files nor write to them.
        std::vector<xmlwriter> writers;
        for (int i = 0; i < 40; ++i) {
            paths.push_back(dir.file(std::to_string(i) + ".xml"));
            writers.emplace_back(paths.back());
            writers.back().Createtag(nameOf(i));
        }
        for (xmlwriter& xml : writers) {
            xml.CreateChild("t", "x & y");
            xml.CloseAlltags();
            EXPECT_TRUE(xml.Flush());
        }
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Each root has its own name, so state mixed up between writers would show: for i = 7 the
        // file must hold w7 in both its start and end tag.
        const std::string name = nameOf(static_cast<int>(i));
        std::string expected = kDeclaration;
        expected.append("\n<").append(name).append(">\n\t<t>x &amp; y</t>\n</");
        expected.append(name).append(">");
        EXPECT_EQ(readFile(paths[i]), expected);
    }
}

} // namespace
