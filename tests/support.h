// SPDX-License-Identifier: MIT

#ifndef XMLWRITER_TESTS_SUPPORT_H
#define XMLWRITER_TESTS_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The XML declaration every document starts with.
inline const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// The size of the buffer that the writer gives its file's stream: what the
// writer holds of a document before it reaches the file.
inline constexpr std::size_t kStreamBuffer = std::size_t{64} * 1024;

// U+FFFD REPLACEMENT CHARACTER, in UTF-8: what the writer puts in place of
// characters that no XML document can hold.
inline const std::string kReplacementCharacter = "\xEF\xBF\xBD";

// An element's attributes as name and value, in the order they stand.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// Why this build's tests cannot start a thread, or null when they can.
const char* whyNoThreads();

// The environment variable that names the folder a test run makes its
// temporary folders in. CTest sets it to a folder in the build tree that it
// empties before the run and removes after it, so that what a killed test
// leaves goes too; a test program run by hand, without it, uses the
// system's temporary folder.
inline const char* const kScratchVariable = "XMLWRITER_TEST_SCRATCH";

// The folder that the variable names, or an empty path where it is unset.
std::filesystem::path runScratchFolder();

// The most that a test may write to one file, past which a write has run
// away. The largest file of most tests is a memory test's text of 100 MiB
// of "&", escaped; the Limits tests write one construct of INT_MAX bytes,
// the most one formatted write takes, after the declaration.
inline constexpr std::uintmax_t kFileSizeBound = std::uintmax_t{1} << 30;
inline constexpr std::uintmax_t kLimitsFileSizeBound = std::uintmax_t{3} << 30;

// Bounds the size of each file that this process, and those it starts from
// then on, can write: to `bytes`, or to the bound it was started with where
// that is lower. A write past it ends the process (see support.cpp), so that
// a write that runs away ends its test in seconds, long before the disk is
// full.
void limitFileSize(std::uintmax_t bytes);

// A fresh directory in the run's scratch folder, removed with all it holds
// when the object goes. Where no run's scratch folder is set, it goes in the
// system's temporary folder, or for kMemory in its shared memory where it
// has one, so that a folder of small files written over and over costs no
// disk.
class TempDir {
public:
    enum class Outside { kTemporaryFolder, kMemory };

    explicit TempDir(Outside outside = Outside::kTemporaryFolder);
    ~TempDir() { remove(); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Removes the directory now, as before a process ends without running
    // destructors.
    void remove() const;

private:
    std::filesystem::path path_;
};

// What a program started by runProgram did: its exit status, or -1 when it
// did not start or did not exit, and what it printed on standard output and
// standard error.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// How runProgram starts a program.
struct ProgramStart {
    // Its working folder; empty for this process's.
    std::filesystem::path folder;
    // Whether the working folder is removed once the program is to start in
    // it (POSIX systems only).
    bool folderRemoved = false;
    // The standard descriptors, of 0 to 2, that it starts with closed
    // (POSIX systems only). Standard input is otherwise the null device.
    std::vector<int> closed;
};

// Runs a program with its arguments, through the cross build's emulator
// where there is one, and waits for it to end. What it writes to the files
// it is given is bounded as this process's files are (see limitFileSize).
ProgramRun runProgram(const std::vector<std::string>& programAndArguments,
                      const ProgramStart& start = {});

// `size` bytes that end where a page begins that can be neither read nor
// written, so that a read or write past them faults at once; ordinary
// memory where the system cannot protect a page (neither POSIX nor
// Windows), which guarded() then tells.
class GuardedBytes {
public:
    explicit GuardedBytes(std::size_t size);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    static bool guarded();

private:
    char* mapping_;
    std::size_t mapped_;
    char* data_;
    std::size_t size_;
};

// `s`, `times` times over.
inline std::string repeat(const std::string& s, int times) {
    std::string out;
    while (times-- > 0) {
        out += s;
    }
    return out;
}

// The bytes of a string that the writer writes: those before its first NUL.
inline std::string writtenBytes(const std::string& s) {
    return s.substr(0, s.find('\0'));
}

// The UTF-8 at s[i], a byte of 80-FF: how many bytes from there are a
// prefix of a well-formed sequence, its maximal subpart where it is cut
// short (at least the byte itself), and the length of that sequence (0
// where the byte starts none); the whole sequence is there where the two
// are equal.
struct Utf8Prefix {
    std::size_t matched;
    std::size_t length;
};
Utf8Prefix utf8PrefixAt(const std::string& s, std::size_t i);

// Where a string goes, and what the writer's rules make of it there, byte
// by byte: the model that the writer's output is held to.
enum class In { kText, kAttribute, kComment };
std::string escapedByTheRules(const std::string& input, In in);

// What a parser reads back from what the rules make of `input` in `in`:
// the characters that the references stand for, and in a comment, line
// ends read as LF.
std::string readBackByTheRules(const std::string& input, In in);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Sends std::cout into a string for the object's lifetime.
class CaptureStdout {
public:
    CaptureStdout();
    ~CaptureStdout();
    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;

    std::string text() const { return captured_.str(); }

private:
    std::ostringstream captured_;
    std::streambuf* saved_;
};

// A stream whose bytes stay in memory: open_memstream's where the C library
// has it, else a binary file in a folder of its own (Windows' tmpfile()
// makes its files in the drive's root, where test programs side by side
// take the same names); contents() reads them back.
class MemoryStream {
public:
    MemoryStream();
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    FILE* get() const { return stream_; }
    std::string contents();

private:
#ifdef _WIN32
    TempDir folder_;
#endif
    FILE* stream_;
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

// What the parser reads from a document.
struct ParsedElement {
    std::string name;
    Attributes attributes;
    std::string text; // character data directly inside the element
};

struct ParsedDocument {
    bool wellFormed = false;
    std::string error; // the parser's message and line when not well-formed
    std::vector<ParsedElement> elements; // in the order they start
    std::vector<std::string> comments;
};

// Reads a document with libxml2 where the build found it, else with expat
// (built only where expat is found: XMLWRITER_TEST_PARSER). Names are read
// as written, without namespaces, so that "a:b:c" is one name.
ParsedDocument parseXml(const std::string& bytes);

// The reader's name, "libxml2" or "expat", for messages.
const char* parserName();

// Whether the reader takes every name of XML 1.0's fifth edition, such as
// "k" U+203F "z": libxml2 does; expat holds to the earlier editions' rules,
// and refuses some of them.
#ifdef XMLWRITER_TEST_PARSER_LIBXML2
inline constexpr bool kParserReadsFifthEditionNames = true;
#else
inline constexpr bool kParserReadsFifthEditionNames = false;
#endif

#endif
