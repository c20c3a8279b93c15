// SPDX-License-Identifier: MIT
// A writer in a program whose new-handler flushes every stream, beside
// another thread that does the same: the writer must not hold its file's
// lock while it allocates, or the two wait for each other for ever.

#include "xmlwriter.h"

#include "allocations.h"
#include "flusher.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>
#include <string>

namespace {

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)

// A document whose calls allocate while they write: long names, a long run
// of attributes, texts and comments escaped. The allocation counted `failAt`
// fails; returns whether one did.
bool writeFailingAt(const std::string& path, long failAt) {
    const std::string name(40, 'n');
    const std::string text = repeat("a & b ", 20000);
    bool threw = false;
    xmlwriter xml(path);
    const allocations::Failing failing(failAt);
    const auto attempt = [&threw](auto call) {
        try {
            call();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
    };
    for (int i = 0; i < 20; ++i) {
        attempt([&] { xml.AddAtributes(name, text.substr(0, 100)); });
    }
    attempt([&] { xml.Createtag(name); });
    attempt([&] { xml.CreateChild(name, text); });
    attempt([&] { xml.AddComment(text); });
    attempt([&] { xml.CloseAlltags(); });
    return threw;
}

TEST(Threads, ANewHandlerThatFlushesEveryStreamBesideAnotherThreadThatDoesSoEnds) {
    if (const char* why = whyNoThreads()) {
        GTEST_SKIP() << why;
    }
    const Flusher flusher;
    std::set_new_handler([] { std::fflush(nullptr); });
    TempDir dir;
    const std::string path = dir.file("out.xml");
    long failed = 0;
    auto writing = std::async(std::launch::async, [&] {
        for (long n = 1; writeFailingAt(path, n); ++n) {
            failed = n;
        }
    });
    if (writing.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        // Both threads wait for each other; nothing but the end of the
        // process ends them.
        std::fputs("the writer and the flushing thread wait for each other\n", stderr);
        std::_Exit(1);
    }
    writing.get();
    std::set_new_handler(nullptr);
    EXPECT_GT(failed, 0) << "no allocation failed";
}

#endif

} // namespace
