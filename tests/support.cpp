// SPDX-License-Identifier: MIT

#include "support.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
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

std::vector<std::string> commandWords(const std::string& emulator,
                                      std::vector<std::string> programAndArguments) {
    std::vector<std::string> words;
    std::istringstream emulatorWords(emulator);
    for (std::string word; std::getline(emulatorWords, word, '|');) {
        if (!word.empty()) {
            words.push_back(word);
        }
    }
    words.insert(words.end(), programAndArguments.begin(), programAndArguments.end());
    return words;
}

std::vector<char*> argumentVector(std::vector<std::string>& words) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// qemu-i386 7.2 hangs a program that starts a thread.
const char* whyNoThreads() {
#if defined(XMLWRITER_TESTS_EMULATED) && defined(__i386__)
    return "qemu-i386 hangs a program that starts a thread";
#else
    return nullptr;
#endif
}

std::filesystem::path runScratchFolder() {
    const char* const folder = std::getenv(kScratchVariable);
    return folder != nullptr ? std::filesystem::path(folder) : std::filesystem::path();
}

void limitFileSize(std::uintmax_t bytes) {
#ifdef _WIN32
    // Windows has no bound on the size of the files a process writes (a job
    // object bounds its memory and its time, not its files): there the
    // test's timeout and the removal of the run's scratch folder are left.
    static_cast<void>(bytes);
#else
    // A write past the bound raises SIGXFSZ, whose default action ends the
    // process at once; CTest reports the test failed, seconds after its
    // write began to run away. Were the signal ignored, the write would
    // fail with EFBIG instead, and a loop that goes on writing would run
    // until the timeout: the default is set again in case the process was
    // started with it ignored.
    static const rlimit started = [] {
        if (signal(SIGXFSZ, SIG_DFL) == SIG_ERR) {
            fail("cannot set SIGXFSZ to its default action");
        }
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
            fail("cannot read the bound on the size of a file");
        }
        return limit;
    }();
    // A bound lower than this one, which the process was started with, is
    // kept; one past what rlim_t holds (a 32-bit one) is cut to the most it
    // holds.
    rlimit limit = started;
    if (started.rlim_cur == RLIM_INFINITY || started.rlim_cur > bytes) {
        limit.rlim_cur = static_cast<rlim_t>(
            std::min<std::uintmax_t>(bytes, std::numeric_limits<rlim_t>::max() - 1));
    }
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        fail("cannot bound the size of a file");
    }
#endif
}

namespace {

const std::string kTempDirPrefix = "xmlwriter-test-";

// A test process that ends without removing its folder, killed by SIGXFSZ
// or by its timeout, leaves it in the run's scratch folder until the run
// ends. The next test to make a folder removes those of the processes that
// are gone, so that a fault that sends the writes of every test past the
// bound leaves on the disk the files of the tests still running, not of
// all those that ran. A folder's name starts with its process's id for
// that. Not on Windows, which has no bound either: there the run's end
// removes them.
#ifndef _WIN32
void removeFoldersOfEndedTests(const std::filesystem::path& scratch) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(scratch, error)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, kTempDirPrefix.size(), kTempDirPrefix) != 0) {
            continue;
        }
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + kTempDirPrefix.size(), &end, 10);
        if (pid > 0 && *end == '-' && pid != getpid() &&
            kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }
}

std::string processTag() { return std::to_string(getpid()) + "-"; }
#else
void removeFoldersOfEndedTests(const std::filesystem::path&) {}

std::string processTag() { return ""; }
#endif

} // namespace

TempDir::TempDir() {
    std::random_device random;
    std::filesystem::path base = runScratchFolder();
    if (base.empty()) {
        base = std::filesystem::temp_directory_path();
    } else {
        // CTest empties the run's folder by removing it; the first test
        // makes it again.
        std::error_code ignored;
        std::filesystem::create_directories(base, ignored);
        removeFoldersOfEndedTests(base);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = base / (kTempDirPrefix + processTag() + std::to_string(random()));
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

// The tests read back documents of a few hundred kilobytes at most. A file
// far larger is a write that ran away, and is refused: held in memory, and
// shown by a failed comparison, it would take tens of times its size.
constexpr std::uintmax_t kReadBackBound = std::uintmax_t{64} << 20;

std::string readFile(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > kReadBackBound) {
        fail(path + " holds " + std::to_string(size) +
             " bytes, more than any test reads back: a write ran away");
    }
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

#ifdef _WIN32
MemoryStream::MemoryStream() : stream_(std::tmpfile()) {
#else
MemoryStream::MemoryStream() : stream_(open_memstream(&bytes_, &size_)) {
#endif
    if (stream_ == nullptr) {
        throw std::runtime_error("no stream in memory could be opened");
    }
}

MemoryStream::~MemoryStream() {
    std::fclose(stream_);
    std::free(bytes_);
}

std::string MemoryStream::contents() {
    std::fflush(stream_);
#ifdef _WIN32
    const long end = std::ftell(stream_);
    std::string bytes(static_cast<std::size_t>(end), '\0');
    std::rewind(stream_);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), stream_));
    std::fseek(stream_, 0, SEEK_END);
    return bytes;
#else
    return std::string(bytes_, size_);
#endif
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
