// SPDX-License-Identifier: MIT

#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <stdexcept>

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
        if (s.compare(i, 3, "\xEF\xBF\xBE") == 0 ||
            s.compare(i, 3, "\xEF\xBF\xBF") == 0) {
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
