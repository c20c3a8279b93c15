// SPDX-License-Identifier: MIT

#include "support.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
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

TempDir::TempDir(Outside outside) {
    std::random_device random;
    std::filesystem::path base = runScratchFolder();
    std::error_code error;
    if (!base.empty()) {
        // CTest empties the run's folder by removing it; the first test
        // makes it again.
        std::filesystem::create_directories(base, error);
        removeFoldersOfEndedTests(base);
    } else if (outside == Outside::kMemory &&
               std::filesystem::is_directory("/dev/shm", error)) {
        base = "/dev/shm";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = base / (kTempDirPrefix + processTag() + std::to_string(random()));
        if (std::filesystem::create_directory(path_)) {
            return;
        }
    }
    fail("cannot make a directory under " + base.string());
}

void TempDir::remove() const {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

// The words that run a program: those of the cross build's emulator, given
// separated by "|" (empty for none), then the program and its arguments.
std::vector<std::string>
commandWords(const std::vector<std::string>& programAndArguments) {
    std::vector<std::string> words;
#ifdef TESTXMLWRITER_EMULATOR
    std::istringstream emulatorWords(TESTXMLWRITER_EMULATOR);
    for (std::string word; std::getline(emulatorWords, word, '|');) {
        if (!word.empty()) {
            words.push_back(word);
        }
    }
#endif
    words.insert(words.end(), programAndArguments.begin(), programAndArguments.end());
    return words;
}

#ifdef _WIN32
// A command line that Windows' C library splits back into the words: each
// in quotes, as a path may hold spaces (none of the tests' words holds a
// quote).
std::wstring commandLine(const std::vector<std::string>& words) {
    std::wstring line;
    for (const std::string& word : words) {
        line += (line.empty() ? L"\"" : L" \"") + std::filesystem::path(word).wstring() +
                L"\"";
    }
    return line;
}

// A handle that the started program inherits, closed when the object goes.
class Inherited {
public:
    Inherited(const std::filesystem::path& path, bool write) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        handle_ = CreateFileW(
            path.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
            write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            fail("cannot open " + path.string() + " for a started program");
        }
    }
    ~Inherited() { CloseHandle(handle_); }
    Inherited(const Inherited&) = delete;
    Inherited& operator=(const Inherited&) = delete;

    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

int spawnAndWait(std::vector<std::string>& words, const ProgramStart& start,
                 const std::filesystem::path& out, const std::filesystem::path& err) {
    if (start.folderRemoved || !start.closed.empty()) {
        fail("a program is started with its folder removed or a stream closed on POSIX "
             "systems only");
    }
    const Inherited input("NUL", false);
    const Inherited output(out, true);
    const Inherited error(err, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = error.get();
    PROCESS_INFORMATION process{};
    std::wstring line = commandLine(words);
    const std::wstring folder = start.folder.wstring();
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        return -1;
    }
    DWORD status = 0;
    const bool ended = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ended ? static_cast<int>(status) : -1;
}
#else
// Sets the working folder for the object's lifetime, and back after.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder)
        : before_(std::filesystem::current_path()) {
        if (!folder.empty()) {
            std::filesystem::current_path(folder);
        }
    }
    ~WorkingFolder() {
        std::error_code ignored;
        std::filesystem::current_path(before_, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path before_;
};

// The program is started with posix_spawn, not fork: under qemu-i386 a
// forked child of a 32-bit x86 program hangs before it can exec. Its
// working folder is set here first, as posix_spawn has no portable way to
// set it, and a folder that is to be gone can be removed only once it is
// one's working folder.
int spawnAndWait(std::vector<std::string>& words, const ProgramStart& start,
                 const std::filesystem::path& out, const std::filesystem::path& err) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const std::string outPath = out.string();
    const std::string errPath = err.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (std::find(start.closed.begin(), start.closed.end(), fd) !=
            start.closed.end()) {
            posix_spawn_file_actions_addclose(&actions, fd);
        } else if (fd == STDIN_FILENO) {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDONLY, 0);
        } else {
            posix_spawn_file_actions_addopen(
                &actions, fd, (fd == STDOUT_FILENO ? outPath : errPath).c_str(),
                O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
    }
    int status = -1;
    {
        const WorkingFolder working(start.folder);
        if (start.folderRemoved && !std::filesystem::remove(start.folder)) {
            fail("cannot remove " + start.folder.string());
        }
        pid_t pid = -1;
        int waited = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
            waitpid(pid, &waited, 0) == pid && WIFEXITED(waited)) {
            status = WEXITSTATUS(waited);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return status;
}
#endif

} // namespace

ProgramRun runProgram(const std::vector<std::string>& programAndArguments,
                      const ProgramStart& start) {
    if (programAndArguments.empty()) {
        fail("runProgram needs a program");
    }
    // The program's path made whole: it is looked for from the new working
    // folder, and on Windows a path without a drive is taken on that
    // folder's drive.
    std::vector<std::string> arguments = programAndArguments;
    arguments[0] = std::filesystem::absolute(arguments[0]).string();
    std::vector<std::string> words = commandWords(arguments);
    const TempDir streams;
    const std::filesystem::path out = streams.path() / "stdout";
    const std::filesystem::path err = streams.path() / "stderr";
    ProgramRun run;
    run.status = spawnAndWait(words, start, out, err);
    for (const auto& [path, text] : {std::pair{out, &run.out}, {err, &run.err}}) {
        if (std::filesystem::exists(path)) {
            *text = readFile(path.string());
        }
    }
    return run;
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
    // In blocks, straight from the file: a stream's iterator copies a byte
    // at a time, which a fuzzing run that reads every document pays for.
    std::FILE* const in = std::fopen(path.c_str(), "rb");
    if (in == nullptr || std::setvbuf(in, nullptr, _IONBF, 0) != 0) {
        fail("cannot read " + path);
    }
    std::string bytes;
    char block[16384];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) {
        bytes.append(block, got);
    }
    const bool read = std::ferror(in) == 0;
    std::fclose(in);
    if (!read) {
        fail("cannot read " + path);
    }
    return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out.flush()) {
        fail("cannot write " + path);
    }
}

#ifdef _WIN32
MemoryStream::MemoryStream()
    : stream_(std::fopen(folder_.file("stream").c_str(), "w+b")) {
#else
MemoryStream::MemoryStream() : stream_(open_memstream(&bytes_, &size_)) {
#endif
    if (stream_ == nullptr) {
        fail("no stream in memory could be opened");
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

namespace {

// The well-formed UTF-8 sequences, by their first byte: their length and the
// range of their second byte; every further byte is 80-BF.
struct Utf8Form {
    unsigned char first, last; // the range of the first byte
    unsigned char length;
    unsigned char secondFrom, secondTo;
};
constexpr Utf8Form kUtf8Forms[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

} // namespace

Utf8Prefix utf8PrefixAt(const std::string& s, std::size_t i) {
    const auto at = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    for (const Utf8Form& form : kUtf8Forms) {
        if (at(i) < form.first || at(i) > form.last) {
            continue;
        }
        std::size_t matched = 1;
        while (matched < form.length && i + matched < s.size()) {
            const unsigned char next = at(i + matched);
            const bool fits = matched == 1
                                  ? next >= form.secondFrom && next <= form.secondTo
                                  : next >= 0x80 && next <= 0xBF;
            if (!fits) {
                break;
            }
            ++matched;
        }
        return {matched, form.length};
    }
    return {1, 0};
}

namespace {

// What the rules make of `input` in `in`: the bytes the writer writes, or
// with `readBack` what a parser reads back from them.
std::string byTheRules(const std::string& input, In in, bool readBack) {
    const std::string s = writtenBytes(input);
    const bool comment = in == In::kComment;
    // A comment that starts with ">" or "->" takes a space first.
    std::string out =
        comment && (s.rfind('>', 0) == 0 || s.rfind("->", 0) == 0) ? " " : "";
    out.reserve(out.size() + s.size());
    // The few bytes of a character go in one at a time, and are compared one
    // at a time: the fuzz target's sanitizers make each memcpy or memcmp a
    // call into their runtime, which cost it more than the rules themselves.
    const auto put = [&out](const char* bytes, std::size_t length) {
        for (std::size_t k = 0; k < length; ++k) {
            out += bytes[k];
        }
    };
    const auto replace = [&put] {
        put(kReplacementCharacter.data(), kReplacementCharacter.size());
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // A well-formed sequence stays, but for U+FFFE and U+FFFF (EF BF
            // BE and EF BF BF); each maximal subpart of an ill-formed one
            // becomes U+FFFD.
            const Utf8Prefix prefix = utf8PrefixAt(s, i);
            const bool whole = prefix.matched == prefix.length;
            const auto at = [&s, i](std::size_t k) {
                return static_cast<unsigned char>(s[i + k]);
            };
            const bool nonCharacter = whole && prefix.length == 3 && at(0) == 0xEF &&
                                      at(1) == 0xBF && (at(2) == 0xBE || at(2) == 0xBF);
            if (whole && !nonCharacter) {
                put(s.data() + i, prefix.length);
            } else {
                replace();
            }
            i += prefix.matched - 1;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            replace();
            continue;
        }
        if (comment) {
            if (readBack && c == '\r') {
                // A parser reads CR LF and CR alone as LF.
                out += '\n';
                if (i + 1 < s.size() && s[i + 1] == '\n') {
                    ++i;
                }
                continue;
            }
            out += c;
            // No "--" within a comment, nor a "-" before its "-->".
            if (c == '-' && (i + 1 == s.size() || s[i + 1] == '-')) {
                out += ' ';
            }
            continue;
        }
        // Every reference stands for a byte no greater than '>'.
        if (readBack || static_cast<unsigned char>(c) > '>') {
            out += c;
            continue;
        }
        const char* reference = nullptr;
        if (c == '&') {
            reference = "&amp;";
        } else if (c == '<') {
            reference = "&lt;";
        } else if (c == '>') {
            reference = "&gt;";
        } else if (c == '\r') {
            reference = "&#13;";
        } else if (in == In::kAttribute && c == '"') {
            reference = "&quot;";
        } else if (in == In::kAttribute && c == '\t') {
            reference = "&#9;";
        } else if (in == In::kAttribute && c == '\n') {
            reference = "&#10;";
        }
        if (reference != nullptr) {
            out += reference;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string escapedByTheRules(const std::string& input, In in) {
    return byTheRules(input, in, false);
}

std::string readBackByTheRules(const std::string& input, In in) {
    return byTheRules(input, in, true);
}
