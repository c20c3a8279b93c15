// SPDX-License-Identifier: MIT
// Another thread of the test program that uses the C library's streams as
// a logger or a forking library would: it flushes every stream, which takes
// each stream's lock in turn.

#ifndef XMLWRITER_TESTS_FLUSHER_H
#define XMLWRITER_TESTS_FLUSHER_H

#include <atomic>
#include <cstdio>
#include <thread>

// Flushes every stream, as often as it can, for the object's lifetime.
class Flusher {
public:
    Flusher()
        : thread_([this] {
              while (!done_) {
                  std::fflush(nullptr);
              }
          }) {}
    ~Flusher() {
        done_ = true;
        thread_.join();
    }
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

#endif
