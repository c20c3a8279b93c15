// SPDX-License-Identifier: MIT

#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <stdexcept>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define XMLWRITER_GUARD_PAGES 1
#elif defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#define XMLWRITER_GUARD_PAGES 1
#endif

namespace {

// Ends the test that cannot go on: by an exception, which fails that test
// alone, or where exceptions are off by ending the program with the reason.
[[noreturn]] void fail(const std::string& why) {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
    throw std::runtime_error(why);
#else
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
#endif
}

} // namespace

TempDir::TempDir() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = base / ("xmlwriter-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(path_)) {
            return;
        }
    }
    fail("cannot make a directory under " + base.string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

std::size_t pageSize() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#elif defined(XMLWRITER_GUARD_PAGES)
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#else
    return 1;
#endif
}

} // namespace

// The bytes asked for, rounded up to whole pages, and one page more, which
// is made inaccessible; the bytes end where it begins.
GuardedBytes::GuardedBytes(std::size_t size) : size_(size) {
    const std::size_t page = pageSize();
    const std::size_t pages = (size + page - 1) / page;
    mapped_ = (pages + 1) * page;
#if defined(_WIN32)
    mapping_ = static_cast<char*>(
        VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD previous = 0;
    if (mapping_ == nullptr ||
        !VirtualProtect(mapping_ + pages * page, page, PAGE_NOACCESS, &previous)) {
        fail("cannot make a guard page");
    }
#elif defined(XMLWRITER_GUARD_PAGES)
    void* const mapping = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        fail("cannot map memory for a guard page");
    }
    mapping_ = static_cast<char*>(mapping);
    if (mprotect(mapping_ + pages * page, page, PROT_NONE) != 0) {
        fail("cannot make a guard page");
    }
#else
    mapping_ = new char[mapped_];
#endif
    data_ = mapping_ + pages * page - size;
}

GuardedBytes::~GuardedBytes() {
#if defined(_WIN32)
    VirtualFree(mapping_, 0, MEM_RELEASE);
#elif defined(XMLWRITER_GUARD_PAGES)
    munmap(mapping_, mapped_);
#else
    delete[] mapping_;
#endif
}

bool GuardedBytes::guarded() {
#ifdef XMLWRITER_GUARD_PAGES
    return true;
#else
    return false;
#endif
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot read " + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out.flush()) {
        fail("cannot write " + path);
    }
}

CaptureStdout::CaptureStdout() : saved_(std::cout.rdbuf(captured_.rdbuf())) {}

CaptureStdout::~CaptureStdout() { std::cout.rdbuf(saved_); }

std::string escapedByTheRules(const std::string& input, In in) {
    const std::string s = input.substr(0, input.find('\0'));
    std::string out =
        in == In::kComment && (s.rfind('>', 0) == 0 || s.rfind("->", 0) == 0) ? " " : "";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool markup = in != In::kComment;
        const bool attribute = in == In::kAttribute;
        if (c == '\xEF' && (s.compare(i, 3, "\xEF\xBF\xBE") == 0 ||
                            s.compare(i, 3, "\xEF\xBF\xBF") == 0)) {
            out += kReplacementCharacter;
            i += 2;
        } else if (markup && c == '&') {
            out += "&amp;";
        } else if (markup && c == '<') {
            out += "&lt;";
        } else if (markup && c == '>') {
            out += "&gt;";
        } else if (markup && c == '\r') {
            out += "&#13;";
        } else if (attribute && c == '"') {
            out += "&quot;";
        } else if (attribute && c == '\t') {
            out += "&#9;";
        } else if (attribute && c == '\n') {
            out += "&#10;";
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' &&
                   c != '\r') {
            out += kReplacementCharacter;
        } else if (in == In::kComment && c == '-' &&
                   (i + 1 == s.size() || s[i + 1] == '-')) {
            out += "- ";
        } else {
            out += c;
        }
    }
    return out;
}
