// SPDX-License-Identifier: MIT

#ifndef XMLWRITER_TESTS_ALLOCATIONS_H
#define XMLWRITER_TESTS_ALLOCATIONS_H

#include <atomic>
#include <cstddef>
#include <string>

// A stand-in for the global operator new, linked into the test programs
// that count or fail allocations and into no other: it counts what the
// program holds, by the C library's own block sizes where the C library can
// size a block, and can fail any one allocation.
namespace allocations {

// Why liveBytes and peakBytes cannot count the writer's memory in this
// build, or an empty string when they can.
std::string whyBytesAreNotCounted();

// Bytes held through operator new by the whole program, and the most held
// since peakBytes was last set.
extern std::atomic<std::size_t> liveBytes;
extern std::atomic<std::size_t> peakBytes;

// Allocations since `count` was last reset, and the one of them to fail,
// counted from 1; 0 for none. With `failOnward`, every one after it fails
// too.
extern std::atomic<long> count;
extern std::atomic<long> failAt;
extern std::atomic<bool> failOnward;

} // namespace allocations

#endif
