// SPDX-License-Identifier: MIT
// What the writer holds between calls, and what one long string costs it at
// the peak, as the stand-in for operator new counts them.

#include "xmlwriter.h"

#include "allocations.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace {

using namespace std::string_literals;

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct HeldCase {
    const char* name;
    std::string input; // copied for the calls and moved into them
    std::function<void(xmlwriter&, std::string&&)> calls;
    // What the calls take at their height, beyond the input: at least the
    // first, at most the second.
    std::pair<std::size_t, std::size_t> peak;
};

// Each construct on its own, on a writer whose escape buffer is already in
// use: afterwards it holds no more than before, whatever the construct
// needed while it was written, and a long escaped string takes its escaped
// size at the peak, and little more.
TEST(Memory, EachConstructLeavesTheWriterSmall) {
    if (const std::string why = allocations::whyBytesAreNotCounted(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string ampersands(8 * kMiB, '&');
    const std::size_t escaped = 5 * ampersands.size(); // "&amp;" for each
    // The peak of a long escaped string is its escaped size, less the small
    // buffer given back first, plus the allocator's rounding.
    const auto near = [](std::size_t size) {
        return std::make_pair(size - 1024, size + 8192);
    };
    HeldCase cases[] = {
        {"a long escaped text", ampersands,
         [](xmlwriter& x, std::string&& s) { x.CreateChild("t", std::move(s)); },
         near(escaped)},
        {"a long escaped attribute value", ampersands,
         [](xmlwriter& x, std::string&& s) {
             x.AddAtributes("v", std::move(s));
             x.Createtag("e");
         },
         near(escaped)},
        {"a long comment of hyphens", std::string(8 * kMiB, '-'),
         [](xmlwriter& x, std::string&& s) { x.AddComment(std::move(s)); },
         near(16 * kMiB)},
        {"a long run of attributes, then a tag",
         "",
         [](xmlwriter& x, std::string&&) {
             for (int i = 0; i < 100000; ++i) {
                 x.AddAtributes("n", "v");
             }
             x.CreateChild("e", "");
         },
         {std::size_t{200000} * sizeof(std::string), SIZE_MAX}},
        {"deep nesting, all closed",
         "",
         [](xmlwriter& x, std::string&&) {
             for (int i = 0; i < 2000; ++i) {
                 x.Createtag("d");
             }
             x.CloseAlltags();
         },
         {2000 * sizeof(std::string), SIZE_MAX}},
        {"deep nesting, closed but for its root",
         "",
         [](xmlwriter& x, std::string&&) {
             for (int i = 0; i < 2000; ++i) {
                 x.Createtag("d");
             }
             for (int i = 1; i < 2000; ++i) {
                 x.CloseLasttag();
             }
         },
         {2000 * sizeof(std::string), SIZE_MAX}},
        {"an open element's name cut at its NUL",
         "a\0"s + ampersands,
         [](xmlwriter& x, std::string&& s) { x.Createtag(std::move(s)); },
         {0, SIZE_MAX}},
        {"a queued value cut at its NUL",
         "v\0"s + ampersands,
         [](xmlwriter& x, std::string&& s) { x.AddAtributes("v", std::move(s)); },
         {0, SIZE_MAX}},
    };
    for (HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        xmlwriter xml(dir.file("out.xml"));
        xml.CreateChild("warm", "&"); // the escape buffer kept for short strings
        const std::size_t before = allocations::liveBytes;
        {
            std::string input = c.input;
            const std::size_t withInput = allocations::liveBytes;
            allocations::peakBytes = withInput;
            c.calls(xml, std::move(input));
            const std::size_t peak = allocations::peakBytes - withInput;
            EXPECT_GE(peak, c.peak.first) << "the calls were not seen to allocate";
            EXPECT_LE(peak, c.peak.second);
        }
        const auto held = static_cast<long long>(allocations::liveBytes) -
                          static_cast<long long>(before);
        EXPECT_LE(held, 1024) << "the writer keeps what the construct made it take";
        EXPECT_TRUE(xml.Flush());
    }
}

// 430 MiB of "&" is 2150 MiB escaped, past what one write can take: it is
// counted and refused, never built.
TEST(Memory, AStringTooLongOnceEscapedIsRefusedBeforeItIsBuilt) {
    if (const std::string why = allocations::whyBytesAreNotCounted(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    const std::string path = dir.file("out.xml");
    CaptureStdout out;
    {
        xmlwriter xml(path);
        std::string text(430 * kMiB, '&');
        allocations::peakBytes = allocations::liveBytes.load();
        const std::size_t withText = allocations::liveBytes;
        xml.CreateChild("t", std::move(text));
        EXPECT_LE(allocations::peakBytes - withText, 64 * 1024);
        EXPECT_FALSE(xml.Flush());
    }
    EXPECT_EQ(out.text(), "Unable to write output file");
    EXPECT_EQ(readFile(path), kDeclaration + "\n<t");
}

TEST(Memory, AWriterWithoutFileQueuesNothing) {
    if (const std::string why = allocations::whyBytesAreNotCounted(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    CaptureStdout out;
    xmlwriter xml(dir.file("missing/out.xml"));
    const std::string value(1000, 'v');
    const std::size_t before = allocations::liveBytes;
    for (int i = 0; i < 1000; ++i) {
        xml.AddAtributes("name", value);
    }
    EXPECT_LE(allocations::liveBytes, before);
    EXPECT_EQ(out.text(), "Unable to open output file");
}

} // namespace
