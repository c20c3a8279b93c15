// SPDX-License-Identifier: MIT
// A writer beside other threads of its program that use the C library's
// streams: a logger, or code that forks a child, flushes every stream with
// fflush(NULL), which takes each stream's lock in turn.

#include "xmlwriter.h"

#include "flusher.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes a document of some megabytes, many times the stream's buffer, so
// that the other thread's flushes fall inside it, and returns what the
// calls described.
std::string writeRecords(xmlwriter& xml) {
    std::string expected = kDeclaration + "\n<records>";
    xml.Createtag("records");
    for (int i = 0; i < 40000; ++i) {
        const std::string id = std::to_string(i);
        xml.AddAtributes("id", id);
        xml.Createtag("record");
        xml.CreateChild("name", "Ann & Bo");
        xml.AddComment("seen");
        xml.CloseLasttag();
        expected += "\n\t<record id=\"" + id +
                    "\">\n\t\t<name>Ann &amp; Bo</name>\n\t\t<!--seen-->\n\t</record>";
    }
    xml.CloseAlltags();
    EXPECT_TRUE(xml.Flush());
    return expected + "\n</records>";
}

TEST(Threads, ADocumentStaysWholeWhileAnotherThreadFlushesEveryStream) {
    if (const char* why = whyNoThreads()) {
        GTEST_SKIP() << why;
    }
    const Flusher flusher;
    for (int round = 0; round < 4; ++round) {
        // A writer on its own file, and one on a stream of the caller's.
        const bool onStream = round % 2 != 0;
        SCOPED_TRACE(std::string("document ") + std::to_string(round) +
                     (onStream ? ", on a stream in memory" : ", on a file"));
        TempDir dir;
        const std::string path = dir.file("records.xml");
        MemoryStream stream;
        std::string expected;
        {
            xmlwriter xml = onStream ? xmlwriter(stream.get()) : xmlwriter(path);
            expected = writeRecords(xml);
        }
        const std::string written = onStream ? stream.contents() : readFile(path);
        // Not the documents themselves, which are megabytes long.
        ASSERT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected) << "the document differs from the calls";
    }
}

} // namespace
