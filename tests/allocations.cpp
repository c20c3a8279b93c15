// SPDX-License-Identifier: MIT

#include "allocations.h"

#include <cstdlib>
#include <new>

#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

namespace allocations {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
std::atomic<long> count{0};
std::atomic<long> failAt{0};
std::atomic<bool> failOnward{false};

namespace {

// The size of a block as the C library gives it, or 0 where it cannot.
std::size_t blockSize(void* block) {
#if defined(__GLIBC__)
    return malloc_usable_size(block);
#elif defined(_WIN32)
    return _msize(block);
#else
    static_cast<void>(block);
    return 0;
#endif
}

} // namespace

std::string whyBytesAreNotCounted() {
#if !defined(__GLIBC__) && !defined(_WIN32)
    return "allocations are counted only where the C library gives a block's size "
           "(the GNU C library, Windows)";
#else
    // Where the standard library is a DLL of its own, the strings it makes
    // are allocated there, past this program's operator new. The probe is
    // kept where the compiler cannot leave its allocation out, and made
    // once, as a second assign would find the room already there.
    static const bool reached = [] {
        static std::string probe;
        const long before = count;
        probe.assign(1000, 'x');
        return count != before;
    }();
    return reached ? ""
                   : "the standard library's allocations do not reach this program's "
                     "operator new";
#endif
}

} // namespace allocations

using namespace allocations;

// Counting by the allocator's own block sizes needs no header on a block, so
// memory can pass between these and any other operator delete.
void* operator new(std::size_t size) {
    const long n = ++count;
    const bool fail = n == failAt || (failOnward && failAt != 0 && n > failAt);
    void* block = fail ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        // What the standard library's own operator new does too: it calls
        // the new-handler, here once, before it gives up.
        if (const std::new_handler handler = std::get_new_handler()) {
            handler();
        }
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
        throw std::bad_alloc();
#else
        std::abort();
#endif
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
