// What the writer holds between calls.

#include "xmlwriter.h"

#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>

namespace {

constexpr bool kCountsAllocations = true;

// Bytes held through operator new by the whole program, and the most held
// since the last reset.
std::atomic<std::size_t> gLiveBytes{0};
std::atomic<std::size_t> gPeakBytes{0};

} // namespace

// Counting by the allocator's own block sizes needs no header on a block, so
// memory can pass between these and any other operator delete.
void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    const std::size_t live = gLiveBytes += malloc_usable_size(block);
    std::size_t peak = gPeakBytes;
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
    }
    return block;
}

void operator delete(void* block) noexcept {
    if (block != nullptr) {
        gLiveBytes -= malloc_usable_size(block);
        std::free(block);
    }
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
#else
namespace {
constexpr bool kCountsAllocations = false;
std::atomic<std::size_t> gLiveBytes{0};
std::atomic<std::size_t> gPeakBytes{0};
} // namespace
#endif

namespace {

// Runs `calls` and returns how much more the program holds afterwards.
// `expectedPeak` is what the calls must be seen to take at their height, to
// show that the writer's allocations are counted at all.
long long heldAfter(const std::function<void()>& calls, std::size_t expectedPeak) {
    const std::size_t before = gLiveBytes;
    gPeakBytes = before;
    calls();
    EXPECT_GE(gPeakBytes - before, expectedPeak) << "the calls were not seen to allocate";
    return static_cast<long long>(gLiveBytes) - static_cast<long long>(before);
}

TEST(Memory, ALongEscapedStringLeavesNoLargeBufferBehind) {
    if (!kCountsAllocations) {
        GTEST_SKIP() << "allocations are counted only with the GNU C library";
    }
    TempDir dir;
    xmlwriter xml(dir.file("out.xml"));
    xml.CreateChild("warm", "&"); // the escape buffer kept for short strings
    const std::string text(std::size_t{8} << 20, '&');
    const long long held = heldAfter(
        [&] {
            xml.CreateChild("t", text);
            xml.AddAtributes("v", text);
            xml.Createtag("e");
            xml.AddComment(text + "--");
        },
        5 * text.size());
    EXPECT_LE(held, 1024) << "the writer keeps what one long string made it take";
    EXPECT_TRUE(xml.Flush());
}

TEST(Memory, AWriterWithoutFileQueuesNothing) {
    if (!kCountsAllocations) {
        GTEST_SKIP() << "allocations are counted only with the GNU C library";
    }
    TempDir dir;
    CaptureStdout out;
    xmlwriter xml(dir.file("missing/out.xml"));
    const std::string value(1000, 'v');
    const long long held = heldAfter(
        [&] {
            for (int i = 0; i < 1000; ++i) {
                xml.AddAtributes("name", value);
            }
        },
        value.size());
    EXPECT_LE(held, 0);
    EXPECT_EQ(out.text(), "Unable to open output file");
}

} // namespace
