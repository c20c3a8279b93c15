// SPDX-License-Identifier: MIT

#include "allocations.h"

#include <cstdlib>
#include <new>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace allocations {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
std::atomic<long> count{0};
std::atomic<long> failAt{0};

#ifdef __GLIBC__
const bool kCountsBytes = true;
namespace {
std::size_t blockSize(void* block) { return malloc_usable_size(block); }
} // namespace
#else
const bool kCountsBytes = false;
namespace {
std::size_t blockSize(void*) { return 0; }
} // namespace
#endif

} // namespace allocations

using namespace allocations;

// Counting by the allocator's own block sizes needs no header on a block, so
// memory can pass between these and any other operator delete.
void* operator new(std::size_t size) {
    if (++count == failAt) {
        throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    const std::size_t live = liveBytes += blockSize(block);
    std::size_t peak = peakBytes;
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return block;
}

void operator delete(void* block) noexcept {
    if (block != nullptr) {
        liveBytes -= blockSize(block);
        std::free(block);
    }
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

// The array forms too, which a sanitizer's runtime would otherwise take.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }
