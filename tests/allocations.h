// SPDX-License-Identifier: MIT

#ifndef XMLWRITER_TESTS_ALLOCATIONS_H
#define XMLWRITER_TESTS_ALLOCATIONS_H

#include <gtest/gtest.h>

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

// Fails the n-th allocation from its making on, counted from 1, and with
// `onward` every one after it too, until it goes.
class Failing {
public:
    explicit Failing(long n, bool onward = false) {
        count = 0;
        failOnward = onward;
        failAt = n;
    }
    ~Failing() {
        failAt = 0;
        failOnward = false;
    }
    Failing(const Failing&) = delete;
    Failing& operator=(const Failing&) = delete;
};

} // namespace allocations

// Skips the test that calls it where liveBytes and peakBytes cannot count
// the writer's memory.
#define XMLWRITER_SKIP_UNLESS_BYTES_COUNTED()                                            \
    do {                                                                                 \
        if (const std::string why = allocations::whyBytesAreNotCounted();                \
            !why.empty()) {                                                              \
            GTEST_SKIP() << why;                                                         \
        }                                                                                \
    } while (false)

namespace allocations {

// The tests of one suite that all count the writer's memory.
class CountedTest : public ::testing::Test {
protected:
    void SetUp() override { XMLWRITER_SKIP_UNLESS_BYTES_COUNTED(); }
};

} // namespace allocations

#endif
