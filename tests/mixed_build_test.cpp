// SPDX-License-Identifier: MIT
// The writer built without exceptions in a program built with them, as a
// project may build a vendored source with flags of its own: a failed
// allocation inside the writer passes through it to the program, which
// catches it and carries on. This program links the writer compiled with
// -fno-exceptions.

#include "xmlwriter.h"

#include "allocations.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <new>
#include <string>
#include <thread>

namespace {

// Whether another thread can flush every stream, which needs each stream's
// lock, within a minute.
bool anotherThreadCanFlush() {
    std::promise<void> flushed;
    std::future<void> done = flushed.get_future();
    std::thread other([&flushed] {
        std::fflush(nullptr);
        flushed.set_value();
    });
    if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        other.detach();
        return false;
    }
    other.join();
    return true;
}

// Whether, in the program's handler and before the writer's next call, the
// program can open and close a stream and another thread can flush every
// stream: the writer holds no lock of the C library's.
bool streamsAreFreeIn(const TempDir& dir) {
    FILE* other = std::fopen(dir.file("other.txt").c_str(), "wb");
    if (other == nullptr || std::fclose(other) != 0) {
        return false;
    }
    return whyNoThreads() != nullptr || anotherThreadCanFlush();
}

// The writer's first call after the failure, whichever it is, fails it.
TEST(Failures, AnAllocationFailedThroughAWriterBuiltWithoutExceptionsFailsIt) {
    const struct {
        const char* name;
        void (*next)(xmlwriter&);
        const char* after; // what the writer adds to the file
    } firstCalls[] = {
        {"Flush()", [](xmlwriter&) {}, ""},
        {"CloseLasttag() with nothing open", [](xmlwriter& xml) { xml.CloseLasttag(); },
         ""},
        {"CloseAlltags() with nothing open", [](xmlwriter& xml) { xml.CloseAlltags(); },
         ""},
        {"AddAtributes()", [](xmlwriter& xml) { xml.AddAtributes("a", "1"); }, ""},
        {"AddComment()", [](xmlwriter& xml) { xml.AddComment("c"); }, "\n<!--c-->"},
    };
    for (const auto& call : firstCalls) {
        SCOPED_TRACE(call.name);
        TempDir dir;
        const std::string path = dir.file("out.xml");
        bool caught = false;
        {
            xmlwriter xml(path);
            // The text's escape is the writer's first allocation of its own
            // after the start tag's "<t" is written.
            try {
                const allocations::Failing failing(1);
                xml.CreateChild("t", "x & y");
            } catch (const std::bad_alloc&) {
                caught = true;
                EXPECT_TRUE(streamsAreFreeIn(dir)) << "a stream's lock is still held";
            }
            call.next(xml);
            CaptureStdout out;
            EXPECT_FALSE(xml.Flush()) << "the element cut short was reported as written";
            EXPECT_EQ(out.text(), "Unable to write output file");
        }
        ASSERT_TRUE(caught) << "no allocation failed";
        EXPECT_EQ(readFile(path), kDeclaration + "\n<t" + call.after);
    }
}

// A long text escaped into a first try whose second, longer buffer cannot
// be had: no handler in the writer gives the first try back, so its next
// call does.
TEST(Failures, ALongStringsBufferLeftByAFailedAllocationGoesAtTheNextCall) {
    XMLWRITER_SKIP_UNLESS_BYTES_COUNTED();
    TempDir dir;
    xmlwriter xml(dir.file("out.xml"));
    xml.Createtag("root");
    const std::size_t before = allocations::liveBytes;
    bool caught = false;
    try {
        // The text is the first, its first try the second.
        const allocations::Failing failing(3);
        xml.CreateChild("t", std::string(std::size_t{100} * 1024, '&'));
    } catch (const std::bad_alloc&) {
        caught = true;
    }
    ASSERT_TRUE(caught) << "no allocation failed";
    EXPECT_GT(allocations::liveBytes - before, 100 * 1024) << "no first try was held";
    xml.CloseAlltags();
    EXPECT_LT(allocations::liveBytes - before, 1024) << "the first try is still held";
}

} // namespace
