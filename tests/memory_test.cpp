// SPDX-License-Identifier: MIT
// What the writer holds between calls, what one long string costs it at
// the peak, and what it does when an allocation fails. A stand-in for
// operator new, defined here, counts what the program holds (by the GNU C
// library's block sizes) and can fail any one allocation.

#include "xmlwriter.h"

#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Bytes held through operator new by the whole program, and the most held
// since the last reset; counted only with the GNU C library.
std::atomic<std::size_t> gLiveBytes{0};
std::atomic<std::size_t> gPeakBytes{0};

// Allocations since the last reset, and the one of them to fail, counted
// from 1; 0 for none.
std::atomic<long> gAllocations{0};
std::atomic<long> gFailAt{0};

#ifdef __GLIBC__
constexpr bool kCountsBytes = true;
std::size_t blockSize(void* block) { return malloc_usable_size(block); }
#else
constexpr bool kCountsBytes = false;
std::size_t blockSize(void*) { return 0; }
#endif

} // namespace

// Counting by the allocator's own block sizes needs no header on a block, so
// memory can pass between these and any other operator delete.
void* operator new(std::size_t size) {
    if (++gAllocations == gFailAt) {
        throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    const std::size_t live = gLiveBytes += blockSize(block);
    std::size_t peak = gPeakBytes;
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
    }
    return block;
}

void operator delete(void* block) noexcept {
    if (block != nullptr) {
        gLiveBytes -= blockSize(block);
        std::free(block);
    }
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

// The array forms too, which a sanitizer's runtime would otherwise take.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }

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
    if (!kCountsBytes) {
        GTEST_SKIP() << "allocations are counted only with the GNU C library";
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
        const std::size_t before = gLiveBytes;
        {
            std::string input = c.input;
            const std::size_t withInput = gLiveBytes;
            gPeakBytes = withInput;
            c.calls(xml, std::move(input));
            const std::size_t peak = gPeakBytes - withInput;
            EXPECT_GE(peak, c.peak.first) << "the calls were not seen to allocate";
            EXPECT_LE(peak, c.peak.second);
        }
        const auto held =
            static_cast<long long>(gLiveBytes) - static_cast<long long>(before);
        EXPECT_LE(held, 1024) << "the writer keeps what the construct made it take";
        EXPECT_TRUE(xml.Flush());
    }
}

// 430 MiB of "&" is 2150 MiB escaped, past what one write can take: it is
// counted and refused, never built.
TEST(Memory, AStringTooLongOnceEscapedIsRefusedBeforeItIsBuilt) {
    if (!kCountsBytes) {
        GTEST_SKIP() << "allocations are counted only with the GNU C library";
    }
    TempDir dir;
    const std::string path = dir.file("out.xml");
    CaptureStdout out;
    {
        xmlwriter xml(path);
        std::string text(430 * kMiB, '&');
        gPeakBytes = gLiveBytes.load();
        const std::size_t withText = gLiveBytes;
        xml.CreateChild("t", std::move(text));
        EXPECT_LE(gPeakBytes - withText, 64 * 1024);
        EXPECT_FALSE(xml.Flush());
    }
    EXPECT_EQ(out.text(), "Unable to write output file");
    EXPECT_EQ(readFile(path), kDeclaration + "\n<t");
}

TEST(Memory, AWriterWithoutFileQueuesNothing) {
    if (!kCountsBytes) {
        GTEST_SKIP() << "allocations are counted only with the GNU C library";
    }
    TempDir dir;
    CaptureStdout out;
    xmlwriter xml(dir.file("missing/out.xml"));
    const std::string value(1000, 'v');
    const std::size_t before = gLiveBytes;
    for (int i = 0; i < 1000; ++i) {
        xml.AddAtributes("name", value);
    }
    EXPECT_LE(gLiveBytes, before);
    EXPECT_EQ(out.text(), "Unable to open output file");
}

// The arguments of the document below, made before any allocation is set to
// fail and moved into the calls, so that every allocation counted is the
// writer's own.
struct Arguments {
    std::string value = repeat("\"<", 10000);
    std::string text = repeat("&", 20000);
    std::string comment = repeat("-", 30000);
    std::string cutName = "cut\0"s + std::string(200, 'x');
};

// A small document that allocates in every way the writer does: escaped
// strings short and long, a run of attributes, nesting, a name cut at its
// NUL. Each call that throws is passed over, as a caller that carries on
// would; returns whether one did. The last call writes "\n<last>x</last>".
bool writeDocument(xmlwriter& xml, Arguments& a) {
    bool threw = false;
    const auto attempt = [&threw](auto call) {
        try {
            call();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
    };
    attempt([&] { xml.AddAtributes("id", "1"); });
    attempt([&] { xml.AddAtributes("long", std::move(a.value)); });
    for (int i = 0; i < 20; ++i) {
        attempt([&] { xml.AddAtributes("n", "&"); });
    }
    attempt([&] { xml.Createtag("root"); });
    for (int i = 0; i < 70; ++i) {
        attempt([&] { xml.Createtag("d"); });
    }
    attempt([&] { xml.CreateChild("t", std::move(a.text)); });
    attempt([&] { xml.CreateChild("u", "a&b"); });
    attempt([&] { xml.AddComment(std::move(a.comment)); });
    attempt([&] { xml.Createtag(std::move(a.cutName)); });
    attempt([&] { xml.CloseAlltags(); });
    attempt([&] { xml.CreateChild("last", "x"); });
    return threw;
}

std::string expectedDocument() {
    std::string indent = "\n\t";
    std::string out = kDeclaration + "\n<root" + repeat(" n=\"&amp;\"", 20) + " long=\"" +
                      repeat("&quot;&lt;", 10000) + "\" id=\"1\">";
    for (int i = 0; i < 70; ++i) {
        out += indent + "<d>";
        indent += '\t';
    }
    out += indent + "<t>" + repeat("&amp;", 20000) + "</t>" + indent + "<u>a&amp;b</u>" +
           indent + "<!--" + repeat("- ", 30000) + "-->" + indent + "<cut>";
    for (int i = 0; i < 72; ++i) {
        out += indent + (i == 0 ? "</cut>" : i == 71 ? "</root>" : "</d>");
        indent.pop_back();
    }
    return out + "\n<last>x</last>";
}

// Every allocation that the document makes is failed in turn. The exception
// reaches the caller; the writer stays sound for the calls that follow, the
// sanitizers see no bad access, and Flush() reports that the file is not what
// the calls described. A run in which nothing failed gives the whole
// document.
TEST(Failures, AFailedAllocationLeavesTheWriterSoundAndIsReported) {
    TempDir dir;
    const std::string path = dir.file("out.xml");
    const std::string expected = expectedDocument();
    long failed = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        Arguments arguments;
        xmlwriter xml(path);
        gAllocations = 0;
        gFailAt = n;
        const bool threw = writeDocument(xml, arguments);
        const bool reached = gAllocations >= n;
        gFailAt = 0;
        CaptureStdout out;
        const bool flushed = xml.Flush();
        const std::string written = readFile(path);
        if (threw) {
            ++failed;
            EXPECT_FALSE(flushed);
            EXPECT_EQ(out.text(), "Unable to write output file");
            EXPECT_EQ(written.substr(written.size() - 15), "\n<last>x</last>")
                << "the calls after the failure write as usual";
        } else {
            EXPECT_TRUE(flushed);
            EXPECT_EQ(written, expected);
        }
        if (!reached) {
            break;
        }
    }
    if (failed == 0) {
        GTEST_SKIP()
            << "the writer's allocations do not reach this program's operator new";
    }
    EXPECT_GE(failed, 8) << "fewer failures than the document has allocations";
}

} // namespace
