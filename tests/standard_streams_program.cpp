// SPDX-License-Identifier: MIT
// Run by the standard streams test with some of the standard streams closed:
//
//   xmlwriter_streams_program FILE UNOPENABLE [DESCRIPTORS | fdopen-fails]
//
// writes a small document to FILE through one writer while writers for the
// path UNOPENABLE fail (each printing its message on standard output), and
// prints on standard output and standard error meanwhile. With DESCRIPTORS,
// the process may hold no more than that many descriptors while the
// document's writer opens its file, so that one more cannot be had. With
// fdopen-fails, fdopen fails as it does without the memory for a stream,
// and the program exits with 4 if the writer left a descriptor open, else 1. Exits with
// status 0 when Flush() says that the document reached FILE, 1 when not, 2 on wrong
// arguments, 3 when the limit cannot be set.

#include "xmlwriter.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

bool gFdopenFails = false;

// How many descriptors above the standard ones are open.
int descriptorsHeld() {
    int held = 0;
    for (int descriptor = 3; descriptor < 256; ++descriptor) {
        held += fcntl(descriptor, F_GETFD) != -1 ? 1 : 0;
    }
    return held;
}

} // namespace

// Takes the place of the C library's fdopen in this program, the writer's
// calls included; the C library's is found after it.
extern "C" FILE* fdopen(int descriptor, const char* mode) noexcept {
    if (gFdopenFails) {
        errno = ENOMEM;
        return nullptr;
    }
    using Fdopen = FILE* (*)(int, const char*);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    static const auto next = reinterpret_cast<Fdopen>(dlsym(RTLD_NEXT, "fdopen"));
    return next(descriptor, mode);
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        return 2;
    }
    if (argc == 4 && std::strcmp(argv[3], "fdopen-fails") == 0) {
        gFdopenFails = true;
        const int before = descriptorsHeld();
        const xmlwriter xml(argv[1]);
        return descriptorsHeld() != before ? 4 : 1;
    }
    const bool limited = argc == 4;
    rlimit original{};
    rlimit limit{};
    if (limited) {
        if (getrlimit(RLIMIT_NOFILE, &original) != 0) {
            return 3;
        }
        limit = original;
        limit.rlim_cur = std::strtoul(argv[3], nullptr, 10);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return 3;
        }
    }
    xmlwriter xml(argv[1]);
    // The rest runs with the limit the process started with, which a
    // sanitizer's own checks need.
    if (limited && setrlimit(RLIMIT_NOFILE, &original) != 0) {
        return 3;
    }
    xml.Createtag("r");
    for (int i = 0; i < 4; ++i) {
        xmlwriter failing(argv[2]);
        xml.CreateChild("c", "t");
    }
    std::cout << "printed on standard output" << std::flush;
    std::cerr << "printed on standard error" << std::flush;
    std::clog << "logged on standard error\n" << std::flush;
    xml.CloseAlltags();
    return xml.Flush() ? 0 : 1;
}
