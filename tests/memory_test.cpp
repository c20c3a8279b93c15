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
    // What the writer may hold afterwards beyond what it held before.
    std::size_t held = 1024;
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
    const std::string mixed = repeat("plain words & <markup> -- \"quoted\"\t", 200000);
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
        {"a long text of plain runs and markup", mixed,
         [](xmlwriter& x, std::string&& s) { x.CreateChild("t", std::move(s)); },
         near(escapedByTheRules(mixed, In::kText).size())},
        {"a long attribute value of plain runs and markup", mixed,
         [](xmlwriter& x, std::string&& s) {
             x.AddAtributes("v", std::move(s));
             x.CreateChild("e", "");
         },
         near(escapedByTheRules(mixed, In::kAttribute).size())},
        {"a long comment of plain runs and hyphens", mixed,
         [](xmlwriter& x, std::string&& s) { x.AddComment(std::move(s)); },
         near(escapedByTheRules(mixed, In::kComment).size())},
        // Too long for its worst case to fit the kept buffer: escaped into a
        // buffer of about its own size, which the writer may keep, not of
        // six times its size.
        {"a text of 20,000 bytes that starts with \"&\"",
         "&" + std::string(20000, 'x'),
         [](xmlwriter& x, std::string&& s) { x.CreateChild("t", std::move(s)); },
         {0, 20000 + 20000 / 4 + 4096},
         std::size_t{64} * 1024},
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
        {"a queued name cut at its NUL",
         "n\0"s + ampersands,
         [](xmlwriter& x, std::string&& s) { x.AddAtributes(std::move(s), "v"); },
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
        EXPECT_LE(held, static_cast<long long>(c.held))
            << "the writer keeps what the construct made it take";
        EXPECT_TRUE(xml.Flush());
    }
}

// What a writer holds between calls, its own stream buffer and escape
// buffer included, after documents that each once made it take more: no
// more than after a small document, whatever came before.
TEST(Memory, AWriterHoldsLittleMoreThanItsStreamBuffer) {
    if (const std::string why = allocations::whyBytesAreNotCounted(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    constexpr std::size_t kStreamBuffer = std::size_t{64} * 1024;
    const struct {
        const char* name;
        std::function<void(xmlwriter&)> calls;
    } cases[] = {
        {"a small document",
         [](xmlwriter& x) {
             x.AddAtributes("age", "25");
             x.Createtag("Person");
             x.AddComment("Home");
             x.CreateChild("Address", "Quillanor");
             x.CloseAlltags();
         }},
        {"a dozen short escaped texts",
         [](xmlwriter& x) {
             for (int i = 0; i < 12; ++i) {
                 x.CreateChild("t", "A & B");
             }
         }},
        {"a million escaped attribute values",
         [](xmlwriter& x) {
             for (int i = 0; i < 1000000; ++i) {
                 x.AddAtributes("a", "x&y");
             }
             x.Createtag("e");
         }},
        {"10,000 levels, all closed",
         [](xmlwriter& x) {
             for (int i = 0; i < 10000; ++i) {
                 x.Createtag("level");
             }
             x.CloseAlltags();
         }},
        {"a 100 MiB text of \"&\"",
         [](xmlwriter& x) { x.CreateChild("t", std::string(100 * kMiB, '&')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("out.xml");
        const std::size_t before = allocations::liveBytes;
        xmlwriter xml(path);
        c.calls(xml);
        const std::size_t held = allocations::liveBytes - before;
        EXPECT_GE(held, kStreamBuffer);
        EXPECT_LE(held, kStreamBuffer + 64 * sizeof(std::string) + 1024);
        EXPECT_TRUE(xml.Flush());
    }
}

// A queued string holds only the bytes it writes, up to its first NUL: a
// run of attributes whose names are cut short holds what one of names
// without the rest holds.
TEST(Memory, AQueuedStringHoldsOnlyWhatItWrites) {
    if (const std::string why = allocations::whyBytesAreNotCounted(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const auto queued = [](const std::string& name) {
        TempDir dir;
        xmlwriter xml(dir.file("out.xml"));
        const std::size_t before = allocations::liveBytes;
        for (int i = 0; i < 100000; ++i) {
            xml.AddAtributes(name, "v");
        }
        return allocations::liveBytes - before;
    };
    // The allocator may round the queue's own block either way; names held
    // whole would take 100,000 blocks more.
    EXPECT_LE(queued("n\0"s + std::string(40, 'x')),
              queued("n") + std::size_t{64} * 1024);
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
