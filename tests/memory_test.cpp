// SPDX-License-Identifier: MIT
// What the writer holds between calls, and what one long string costs it at
// the peak, as the stand-in for operator new counts them.

#include "xmlwriter.h"

#include "allocations.h"
#include "refused.h"
#include "support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

// Each test counts what the writer holds, and is skipped where that cannot
// be counted.
class Memory : public allocations::CountedTest {};

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kKiB = std::size_t{1} << 10;
// The room for one queued string or open name.
constexpr std::size_t kSlot = sizeof(std::string);
// What the allocator may add to a small block beyond the bytes asked for.
constexpr std::size_t kRounding = 32;
// And to a block of `bytes`: a large one may come from a free block that
// the C library does not split (as i686's does with one of 64 KiB).
constexpr std::size_t slackFor(std::size_t bytes) { return kRounding + bytes / 8; }

// `prefix` then `i`: a short name, held in the string object. Built by
// appending: g++ 12 in C++20 takes "n" + a string for an overlapping copy
// (-Wrestrict).
std::string numbered(const char* prefix, int i) {
    std::string name = prefix;
    name += std::to_string(i);
    return name;
}

struct HeldCase {
    const char* name;
    std::string input; // copied for the calls and moved into them
    std::function<void(xmlwriter&, std::string&&)> calls;
    // What the calls take at their height, beyond the input: at least the
    // first, at most the second.
    std::pair<std::size_t, std::size_t> peak;
    // What the writer may hold afterwards beyond what it held before.
    std::size_t held = 1024;
    // Whether the document stays well-formed and whole, as Flush() tells:
    // not where bytes after a NUL are lost.
    bool wellFormed = true;
};

// Each construct on its own, on a writer whose escape buffer is already in
// use: afterwards it holds no more than before, whatever the construct
// needed while it was written, and a long escaped string takes its escaped
// size at the peak, and little more.
TEST_F(Memory, EachConstructLeavesTheWriterSmall) {
    const std::string ampersands(8 * kMiB, '&');
    const std::string mixed = repeat("plain words & <markup> -- \"quoted\"\t", 200000);
    const std::size_t escaped = 5 * ampersands.size(); // "&amp;" for each
    // The peak of a long escaped string is its escaped size, less the small
    // buffer given back first, plus the allocator's rounding.
    // Built by appending, which g++ 12 in C++20 takes for no overlapping
    // copy, as it takes a "&" put in front of a string.
    const auto ampersandThen = [](std::size_t plain) {
        return std::string(1, '&').append(plain, 'x');
    };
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
         ampersandThen(20000),
         [](xmlwriter& x, std::string&& s) { x.CreateChild("t", std::move(s)); },
         {0, 20000 + 20000 / 4 + 4096},
         std::size_t{64} * 1024},
        // Up to 128 KiB, a string too long for the kept buffer goes into one
        // a quarter longer than itself, which holds this one; a longer one
        // is counted first, for a buffer of its exact escaped size.
        {"a text of exactly 128 KiB, one \"&\" in it", ampersandThen(128 * kKiB - 1),
         [](xmlwriter& x, std::string&& s) { x.CreateChild("t", std::move(s)); },
         near(128 * kKiB + 32 * kKiB)},
        {"a text of 128 KiB and one byte, one \"&\" in it", ampersandThen(128 * kKiB),
         [](xmlwriter& x, std::string&& s) { x.CreateChild("t", std::move(s)); },
         near(128 * kKiB + 5)},
        // Sized by its bytes up to its first NUL, where it ends: neither the
        // kept buffer nor one of its own is made for the bytes after it.
        {"\"a&\" and a NUL, then 10,000 bytes",
         "a&\0"s + std::string(10000, 'x'),
         [](xmlwriter& x, std::string&& s) { x.CreateChild("t", std::move(s)); },
         {0, 1024},
         1024,
         false},
        {"\"a&\" and a NUL, then 100,000 bytes",
         "a&\0"s + std::string(100000, 'x'),
         [](xmlwriter& x, std::string&& s) { x.CreateChild("t", std::move(s)); },
         {0, 1024},
         1024,
         false},
        {"a long run of attributes, then a tag",
         "",
         [](xmlwriter& x, std::string&&) {
             for (int i = 0; i < 100000; ++i) {
                 x.AddAtributes(numbered("n", i), "v");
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
             for (int i = 0; i < 2000; ++i) {
                 x.CloseLasttag();
             }
         },
         {2000 * sizeof(std::string), SIZE_MAX}},
        {"an open element's name cut at its NUL",
         "a\0"s + ampersands,
         [](xmlwriter& x, std::string&& s) { x.Createtag(std::move(s)); },
         {0, SIZE_MAX},
         1024,
         false},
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
        // The root, which each construct goes in, and the escape buffer kept
        // for short strings.
        xml.Createtag("r");
        xml.CreateChild("warm", "&");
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
        const CaptureStdout out;
        EXPECT_EQ(xml.Flush(), c.wellFormed);
    }
}

// What a writer holds between calls, after documents that each once made
// it take more: its stream buffer, its file name and the escape buffer's
// own few bytes, as a fresh writer holds them, and beyond those only what
// the README's Memory guarantees let each document leave (the escape
// buffer as large as its strings needed, room for the queue and the
// stack of names), held to a little above and below, so that a policy
// that keeps more, or gives back what the next calls would take again,
// shows here.
TEST_F(Memory, AWriterHoldsLittleMoreThanItsStreamBuffer) {
    // A string's escape buffer: at least its escaped bytes and NUL, at most
    // six bytes for each of its own and what one block may write past them.
    const auto escapeBufferFor = [](const std::string& s, std::size_t escaped) {
        return std::make_pair(escaped + 1, 6 * s.size() + 16 + kRounding);
    };
    const auto dozen = escapeBufferFor("A & B", 9);
    const auto million = escapeBufferFor("x&y", 7);
    const struct {
        const char* name;
        std::function<void(xmlwriter&)> calls;
        std::size_t least; // what it holds beyond a fresh writer, at least
        std::size_t most;  // and at most
    } cases[] = {
        // The queue keeps its first room, for four attributes, and the
        // stack its room for one name.
        {"a small document",
         [](xmlwriter& x) {
             x.AddAtributes("age", "25");
             x.Createtag("Person");
             x.AddComment("Home");
             x.CreateChild("Address", "Quillanor");
             x.CloseAlltags();
         },
         3 * kSlot, 9 * kSlot + 2 * kRounding},
        // The root's name stays open.
        {"a dozen short escaped texts",
         [](xmlwriter& x) {
             x.Createtag("r");
             for (int i = 0; i < 12; ++i) {
                 x.CreateChild("t", "A & B");
             }
         },
         dozen.first + kSlot, dozen.second + kSlot + kRounding},
        // The queue's room given back; the tag's name stays open. The names
        // differ, each held in its string object, as one short name is.
        {"a million escaped attribute values",
         [](xmlwriter& x) {
             for (int i = 0; i < 1000000; ++i) {
                 x.AddAtributes(numbered("a", i), "x&y");
             }
             x.Createtag("e");
         },
         million.first + kSlot, million.second + kSlot + kRounding},
        {"10,000 levels, all closed",
         [](xmlwriter& x) {
             for (int i = 0; i < 10000; ++i) {
                 x.Createtag("level");
             }
             x.CloseAlltags();
         },
         0, 64 * kSlot + kRounding},
        // Its own buffer given back, which took the kept one's place.
        {"a 100 MiB text of \"&\"",
         [](xmlwriter& x) { x.CreateChild("t", std::string(100 * kMiB, '&')); }, 0,
         kRounding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("out.xml");
        const std::size_t before = allocations::liveBytes;
        xmlwriter xml(path);
        const std::size_t fresh = allocations::liveBytes - before;
        EXPECT_GE(fresh, kStreamBuffer + path.size());
        EXPECT_LE(fresh, kStreamBuffer + path.size() + 64 + 3 * kRounding +
                             slackFor(kStreamBuffer));
        c.calls(xml);
        const std::size_t held = allocations::liveBytes - before - fresh;
        EXPECT_GE(held, c.least);
        EXPECT_LE(held, c.most);
        EXPECT_TRUE(xml.Flush());
    }
}

// A string with `spare` bytes of room beyond its own, which start with
// `text`, as a caller's string that was reserved for more, or cleared and
// reused, comes in.
std::string withSpare(const std::string& text, std::size_t spare) {
    std::string s;
    s.reserve(text.size() + spare);
    s = text;
    s.append(s.capacity() - spare - s.size(), 'n');
    return s;
}

// What a writer holds and how often it allocates, beyond what it did, once
// it has taken a string: the string's own block counted from its making.
struct Taken {
    long long held;
    long allocations;
};

struct StoredCase {
    const char* name;
    bool stored; // whether the writer keeps the string past the call
    // Hands the string to a warm writer; null where it is the file name.
    std::function<void(xmlwriter&, std::string&&)> call;
};

Taken take(const TempDir& dir, const StoredCase& c,
           const std::function<std::string()>& make) {
    const auto since = [](std::size_t bytes, long count) {
        return Taken{static_cast<long long>(allocations::liveBytes) -
                         static_cast<long long>(bytes),
                     allocations::count - count};
    };
    if (!c.call) {
        const std::size_t bytes = allocations::liveBytes;
        const long count = allocations::count;
        xmlwriter xml(make());
        return since(bytes, count);
    }
    xmlwriter xml(dir.file("out.xml"));
    xml.CreateChild("warm", "&");
    xml.Createtag("warm");
    xml.CloseLasttag();
    xml.AddAtributes("warm", "up");
    xml.CreateChild("warm", "");
    const std::size_t bytes = allocations::liveBytes;
    const long count = allocations::count;
    c.call(xml, make());
    return since(bytes, count);
}

// A string moved in with room to spare, or with bytes after a NUL, holds
// no more than 64 bytes beyond those it writes, wherever the writer keeps
// it: a string within that is kept as it came, with no copy, and any other
// is cut down by a single copy of what it writes. Each is held beside the
// same bytes made to their size.
TEST_F(Memory, AStringMovedInHoldsAtMost64BytesMoreThanItWrites) {
    // Longer than any standard library holds in the string object itself.
    const std::string text = "a name of some length, too long for the string object";
    const StoredCase cases[] = {
        {"an open element's name", true,
         [](xmlwriter& x, std::string&& s) { x.Createtag(std::move(s)); }},
        {"a queued attribute's name", true,
         [](xmlwriter& x, std::string&& s) { x.AddAtributes(std::move(s), "v"); }},
        {"a queued attribute's value", true,
         [](xmlwriter& x, std::string&& s) { x.AddAtributes("n", std::move(s)); }},
        {"the file name", true, nullptr},
        {"a whole element's name", false,
         [](xmlwriter& x, std::string&& s) { x.CreateChild(std::move(s), ""); }},
        {"a whole element's text", false,
         [](xmlwriter& x, std::string&& s) { x.CreateChild("t", std::move(s)); }},
        {"a comment", false,
         [](xmlwriter& x, std::string&& s) { x.AddComment(std::move(s)); }},
    };
    const struct {
        const char* name;
        std::function<std::string(const std::string& start)> make;
        bool cut; // whether a stored string is cut down
    } shapes[] = {
        {"64 bytes to spare",
         [](const std::string& start) { return withSpare(start, 64); }, false},
        {"65 bytes to spare",
         [](const std::string& start) { return withSpare(start, 65); }, true},
        {"a megabyte to spare",
         [](const std::string& start) { return withSpare(start, kMiB); }, true},
        {"a megabyte after a NUL",
         [](const std::string& start) {
             // Made in one block, as the others are.
             std::string s;
             s.reserve(start.size() + 1 + kMiB);
             s = start;
             s += '\0';
             s.append(kMiB, 'x');
             return s;
         },
         true},
    };
    for (const StoredCase& c : cases) {
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::string(c.name) + ", " + shape.name);
            TempDir dir;
            const std::string start = c.call ? text : dir.file("out ");
            const std::string made = shape.make(start);
            const std::string written = made.substr(0, made.find('\0'));
            const Taken fresh = take(dir, c, [&] { return std::string(written); });
            const Taken given = take(dir, c, [&] { return shape.make(start); });
            // A new writer's stream buffer too, where the file name is given.
            const std::size_t slack = c.call ? kRounding : slackFor(kStreamBuffer);
            EXPECT_LE(given.held, fresh.held + static_cast<long long>(64 + slack));
            EXPECT_EQ(given.allocations,
                      fresh.allocations + (c.stored && shape.cut ? 1 : 0))
                << (shape.cut ? "not cut down by one copy" : "not kept as it came");
        }
    }
}

// The queue and the stack of names keep room for 64 strings: the next
// document of that size allocates nothing for them, and past it they give
// their room back.
TEST_F(Memory, TheQueueAndTheStackKeepRoomFor64Strings) {
    const struct {
        const char* name;
        std::function<void(xmlwriter&, int strings)> calls;
        bool inRoot; // written inside a root, both rounds
    } cases[] = {
        // Names of their own, so that the tag sorts them to find none twice.
        {"attributes queued, then written",
         [](xmlwriter& x, int strings) {
             for (int i = 0; i < strings / 2; ++i) {
                 std::string name = "n";
                 name += std::to_string(i);
                 x.AddAtributes(name, "v");
             }
             x.CreateChild("e", "");
         },
         true},
        // A second root on the second round: the stack is what is measured.
        {"elements nested, then closed",
         [](xmlwriter& x, int strings) {
             for (int i = 0; i < strings; ++i) {
                 x.Createtag("d");
             }
             x.CloseAlltags();
         },
         false},
    };
    for (const auto& c : cases) {
        for (const int strings : {64, 66}) {
            SCOPED_TRACE(std::string(c.name) + ": " + std::to_string(strings) +
                         " strings");
            TempDir dir;
            xmlwriter xml(dir.file("out.xml"));
            if (c.inRoot) {
                xml.Createtag("r");
            }
            const std::size_t before = allocations::liveBytes;
            c.calls(xml, strings);
            const std::size_t held = allocations::liveBytes - before;
            const long counted = allocations::count;
            c.calls(xml, strings);
            if (strings <= 64) {
                EXPECT_GE(held, strings * kSlot);
                EXPECT_EQ(allocations::count - counted, 0) << "the room was given back";
            } else {
                EXPECT_LE(held, 64 * kSlot + kRounding);
            }
            const CaptureStdout out;
            EXPECT_EQ(xml.Flush(), c.inRoot);
        }
    }
}

// Once nesting was deeper than 64, the stack of names is cut down to the
// open names when they are down to a quarter of its deepest; until then it
// keeps the room it grew to, up to nearly eight times the open names.
TEST_F(Memory, TheStackOfNamesIsCutDownAtAQuarterOfItsDeepest) {
    // The room a stack grows to for `names`, as the standard library grows it.
    const auto grown = [](int names) {
        std::vector<std::string> stack;
        for (int i = 0; i < names; ++i) {
            // Grown one name at a time, as the writer's stack is.
            // NOLINTNEXTLINE(performance-inefficient-vector-operation)
            stack.emplace_back();
        }
        return stack.capacity();
    };
    const struct {
        int deepest;
        int open;
        std::size_t slots; // the names it has room for
    } cases[] = {
        {2000, 501, grown(2000)},
        {2000, 500, 500},
        {129, 33, grown(129)},
        {129, 32, 32},
        {65, 16, 16},
        {64, 16, grown(64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.deepest) + " deep, then " + std::to_string(c.open) +
                     " open");
        TempDir dir;
        xmlwriter xml(dir.file("out.xml"));
        const std::size_t before = allocations::liveBytes;
        for (int i = 0; i < c.deepest; ++i) {
            xml.Createtag("d");
        }
        for (int i = c.open; i < c.deepest; ++i) {
            xml.CloseLasttag();
        }
        const std::size_t held = allocations::liveBytes - before;
        EXPECT_GE(held, c.slots * kSlot);
        EXPECT_LE(held, c.slots * kSlot + slackFor(c.slots * kSlot));
    }
}

// A warm writer, its buffers as large as its strings need, allocates
// nothing more for strings like those it wrote: whatever it gives back
// early, or takes afresh for each string, shows here.
TEST_F(Memory, AWarmWriterAllocatesNothingForStringsLikeItsLast) {
    // Strings too long to be held in the string object itself, made before
    // the count starts and moved in.
    const auto round = [] {
        return std::vector<std::string>{
            "an-element-s-longer-name", "an-attribute-s-long-name",
            "a value & more than a few", "a text & more than a few",
            "a comment -- of a few words"};
    };
    const auto write = [](xmlwriter& x, std::vector<std::string>& s) {
        x.AddAtributes(std::move(s[1]), std::move(s[2]));
        x.Createtag(std::move(s[0]));
        x.CreateChild("t", std::move(s[3]));
        x.AddComment(std::move(s[4]));
        x.CloseLasttag();
    };
    TempDir dir;
    xmlwriter xml(dir.file("out.xml"));
    xml.Createtag("root"); // each round's element goes in it
    std::vector<std::string> first = round();
    write(xml, first);
    std::vector<std::vector<std::string>> rounds(12, round());
    const long counted = allocations::count;
    for (std::vector<std::string>& strings : rounds) {
        write(xml, strings);
    }
    EXPECT_EQ(allocations::count - counted, 0);
    EXPECT_TRUE(xml.Flush());
}

// A queued string holds only the bytes it writes, up to its first NUL: a
// run of attributes whose names are cut short holds what one of names
// without the rest holds.
TEST_F(Memory, AQueuedStringHoldsOnlyWhatItWrites) {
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

// A construct with a string too long once escaped for one write, beside
// its name.
// 430 MiB of "&" is 2150 MiB escaped, past what one write can take: it is
// counted and refused, never built, as a text and as an attribute value.
TEST_F(Memory, AStringTooLongOnceEscapedIsRefusedBeforeItIsBuilt) {
    const auto ampersands = [] {
        return std::make_pair(std::string(), std::string(430 * kMiB, '&'));
    };
    const RefusedCase cases[] = {
        {"a text", ampersands,
         [](xmlwriter& x, std::string&&, std::string&& s) {
             x.CreateChild("t", std::move(s));
         },
         "\n<t"},
        {"an attribute value", ampersands,
         [](xmlwriter& x, std::string&&, std::string&& s) {
             x.AddAtributes("v", std::move(s));
             x.Createtag("e");
         },
         "\n<e v=>"},
    };
    for (const RefusedCase& c : cases) {
        TempDir dir;
        checkRefusedBeforeEscaping(c, dir.file("out.xml"));
    }
}

TEST_F(Memory, AWriterWithoutFileQueuesNothing) {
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

// The stream is the caller's, and so is its buffer: a writer on it holds
// what a writer on a file holds, but for the stream buffer.
TEST_F(Memory, AWriterOnACallersStreamHoldsNoStreamBuffer) {
    MemoryStream stream;
    const std::size_t before = allocations::liveBytes;
    xmlwriter xml(stream.get());
    xml.AddAtributes("age", "25");
    xml.Createtag("Person");
    xml.CreateChild("Address", "Quillanor & Sons");
    EXPECT_LT(allocations::liveBytes - before, kStreamBuffer / 4);
}

} // namespace
