// SPDX-License-Identifier: MIT

#include "xmlwriter.h"

#include "xmlwriter_escape.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

// The formatted-output call that writes every fragment with a caller's
// string, and the one that writes a single character. A build of the
// writer's own tests may name stand-ins, declared here like fprintf and
// fputc, to make writes fail on purpose.
#ifndef XMLWRITER_FPRINTF
#define XMLWRITER_FPRINTF fprintf
#else
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
int XMLWRITER_FPRINTF(FILE* file, const char* format, ...);
#endif
#ifndef XMLWRITER_FPUTC
#define XMLWRITER_FPUTC fputc
#else
int XMLWRITER_FPUTC(int character, FILE* file);
#endif

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#define XMLWRITER_EXCEPTIONS 1
#endif

using xmlwriter_escape::EscapeBuffer;
using xmlwriter_escape::Escaped;
using xmlwriter_escape::kAttribute;
using xmlwriter_escape::kComment;
using xmlwriter_escape::kText;
using xmlwriter_escape::lookAhead;
using xmlwriter_escape::Replacement;

namespace {

// What a writer keeps between calls, whatever came before: an escape buffer
// of at most kKeptEscapeBuffer bytes; room for kKeptStrings queued strings,
// names sorted, or open names, or, once nesting was deeper, for fewer than
// eight times the open names (a stack that doubled as it grew, trimmed once
// down to a quarter of its deepest); and in each stored string at most
// kKeptSlack bytes beyond those it writes, which end at its first NUL. The
// stream's own buffer comes on top.
constexpr std::size_t kKeptEscapeBuffer = std::size_t{64} * 1024;
constexpr std::size_t kKeptStrings = 64;
constexpr std::size_t kKeptSlack = 64;
constexpr std::size_t kStreamBufferSize = std::size_t{64} * 1024;

// Runs `giveBack`, which gives memory back by moving what it keeps into a
// smaller block. Without the memory for that block it leaves everything as
// it was, and so does this: nothing is lost, and nothing need be reported.
template <typename GiveBack> void tryToGiveBack(GiveBack giveBack) {
#ifdef XMLWRITER_EXCEPTIONS
    try {
        giveBack();
    } catch (const std::bad_alloc&) {
    }
#else
    giveBack();
#endif
}

// Whether bytes other than NUL follow the first NUL of s, at `written`: what
// a string written up to its NUL then loses.
XMLWRITER_HOT bool losesBytesAfterNul(const std::string& s, std::size_t written) {
    return written != s.size() && s.find_first_not_of('\0', written) != std::string::npos;
}

// Whether a text, value or comment lost bytes after a NUL, written as
// `escaped`.
XMLWRITER_HOT bool losesBytes(const std::string& s, const Escaped& escaped) {
    return losesBytesAfterNul(s, escaped.read());
}

// Moves the bytes of s into a string of their exact size, which gives back
// the room s held beyond them: a request to shrink is one that a standard
// library may ignore.
void fitExactly(std::string& s) {
    tryToGiveBack([&s] { std::string(s.data(), s.size()).swap(s); });
}

// Cuts a string that the writer stores at its first NUL, where what is
// written of it ends, and gives back the room it holds beyond that: all of
// it for a string cut short, which may hold much that is never written, and
// what passes kKeptSlack for one moved in with room to spare. `length` is
// where its first NUL stands. Returns whether bytes other than NUL were cut
// off.
XMLWRITER_HOT bool trimToWritten(std::string& s, std::size_t length) {
    if (length != s.size()) {
        const bool lost = losesBytesAfterNul(s, length);
        s.resize(length);
        fitExactly(s);
        return lost;
    }
    if (s.capacity() - s.size() > kKeptSlack) {
        fitExactly(s);
    }
    return false;
}

// A string held in the object itself holds nothing beyond it, so a queued
// one is measured only when it has room elsewhere; one held in place is
// measured when it is written. Returns whether bytes other than NUL were
// cut off.
XMLWRITER_HOT bool trimQueued(std::string& s) {
    static const std::size_t inPlace = std::string().capacity();
    return s.capacity() > inPlace && trimToWritten(s, std::strlen(s.c_str()));
}

// Whether the stack of open names, once `deepest` deep and now `open`, is
// to be trimmed to them: once deep nesting has left it mostly unused.
constexpr bool shouldTrimOpenTags(std::size_t open, std::size_t deepest) {
    return deepest > kKeptStrings && open <= deepest / 4;
}

// Gives back the room of an emptied queue that a long run of attributes
// made large.
void releaseLargeQueue(std::vector<std::string>& queue) {
    if (queue.capacity() > kKeptStrings) {
        std::vector<std::string>().swap(queue);
    }
}

// Every fragment written with a caller's string, and the declaration: each
// is its format, from which the bytes it writes of its own, beside its
// strings, are counted.
struct Declaration {
    // cppcheck-suppress unusedStructMember
    static constexpr char format[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
};
struct StartTag {
    static constexpr char format[] = "<%s";
};
struct AttributeName {
    static constexpr char format[] = " %s=";
};
struct AttributeValue {
    static constexpr char format[] = "\"%s\"";
};
struct TextAndEndTag { // the rest of a whole element, after its attributes
    static constexpr char format[] = ">%s</%s>";
};
struct EndTag {
    static constexpr char format[] = "</%s>";
};
struct Comment {
    static constexpr char format[] = "<!--%s-->";
};

template <std::size_t N> constexpr std::size_t bytesOfItsOwn(const char (&format)[N]) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (format[i] == '%' && format[i + 1] == 's') {
            ++i;
        } else {
            ++bytes;
        }
    }
    return bytes;
}
template <typename Fragment>
constexpr std::size_t kFixedBytes = bytesOfItsOwn(Fragment::format);

// printf counts the bytes of one call in an int, so a fragment longer than
// this cannot be written with a result that tells whether all of it went
// out: what a fragment leaves for its strings, beside `others` of theirs.
template <typename Fragment> std::size_t roomIn(std::size_t others = 0) {
    constexpr std::size_t room = INT_MAX - kFixedBytes<Fragment>;
    return others < room ? room - others : 0;
}

// Writes one fragment with its strings, whose bytes up to their NULs come
// to `stringBytes`, and sets `failed` for good unless all of it went out.
// The call can fail by its result alone, with the stream's error flag
// clear, so the result is checked. A fragment too long for printf to count
// is not written at all. The length is counted in 64 bits, which the parts
// of a fragment cannot pass even where a size is 32 bits.
template <typename Fragment, typename... Strings>
void writeFragment(FILE* file, bool& failed, std::uint64_t stringBytes,
                   Strings... strings) {
    const std::uint64_t length = kFixedBytes<Fragment> + stringBytes;
    if (length > INT_MAX) {
        failed = true;
        return;
    }
    const int result = XMLWRITER_FPRINTF(file, Fragment::format, strings...);
    if (result < 0 || static_cast<std::uint64_t>(result) != length) {
        failed = true;
    }
}

// The one-character fragments (line break, tab, ">") are written by fputc,
// the call that an fprintf of them compiles to where its result goes
// unused. Its result is checked, rather than the stream's error flag, which
// a caller of a stream of its own may clear between calls: EOF is negative,
// and a character written is not, so results joined by "|" tell whether any
// write failed.
XMLWRITER_HOT int writeCharacter(FILE* file, char character) {
    return XMLWRITER_FPUTC(character, file);
}

// Sets `failed` for good where the joined results of character writes say
// that one failed.
XMLWRITER_HOT void checkCharacters(bool& failed, int results) {
    if (results < 0) {
        failed = true;
    }
}

// Starts a construct on a new line, `level` tabs deep. The tabs are
// counted down in a loop tested at its foot, the shape that every
// optimisation level compiles to a call and a jump back.
XMLWRITER_HOT void startLine(FILE* file, bool& failed, std::int32_t level) {
    int results = writeCharacter(file, '\n');
    if (level > 0) {
        std::int32_t left = level;
        do {
            results |= writeCharacter(file, '\t');
        } while (--left != 0);
    }
    checkCharacters(failed, results);
}

// What a byte may be in an XML name: where it may start one, and where it
// may stand after the start. A byte of 80-FF is neither: it leads a
// character that must be decoded first.
enum : std::uint8_t { kNameStart = 1, kNameRest = 2 };
constexpr std::uint8_t nameRoleOfByte(unsigned c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':') {
        return kNameStart | kNameRest;
    }
    return (c >= '0' && c <= '9') || c == '-' || c == '.' ? kNameRest : 0;
}
struct ByteNameRoles {
    std::uint8_t role[256];
};
constexpr ByteNameRoles makeByteNameRoles() {
    ByteNameRoles roles{};
    for (unsigned c = 0; c < 128; ++c) {
        roles.role[c] = nameRoleOfByte(c);
    }
    return roles;
}
constexpr ByteNameRoles kByteNameRoles = makeByteNameRoles();

// The characters beyond U+007F that an XML name holds, in order: those that
// may start it, and those that may only follow the start (U+00B7, the
// combining marks U+0300-U+036F, U+203F and U+2040).
struct NameRange {
    char32_t first;
    char32_t last;
    std::uint8_t role;
};
constexpr NameRange kNameRanges[] = {
    {0xB7, 0xB7, kNameRest},
    {0xC0, 0xD6, kNameStart | kNameRest},
    {0xD8, 0xF6, kNameStart | kNameRest},
    {0xF8, 0x2FF, kNameStart | kNameRest},
    {0x300, 0x36F, kNameRest},
    {0x370, 0x37D, kNameStart | kNameRest},
    {0x37F, 0x1FFF, kNameStart | kNameRest},
    {0x200C, 0x200D, kNameStart | kNameRest},
    {0x203F, 0x2040, kNameRest},
    {0x2070, 0x218F, kNameStart | kNameRest},
    {0x2C00, 0x2FEF, kNameStart | kNameRest},
    {0x3001, 0xD7FF, kNameStart | kNameRest},
    {0xF900, 0xFDCF, kNameStart | kNameRest},
    {0xFDF0, 0xFFFD, kNameStart | kNameRest},
    {0x10000, 0xEFFFF, kNameStart | kNameRest},
};

std::uint8_t nameRoleOf(char32_t c) {
    if (c < 0x80) {
        return kByteNameRoles.role[c];
    }
    for (const NameRange& range : kNameRanges) {
        if (c <= range.last) {
            return c >= range.first ? range.role : 0;
        }
    }
    return 0;
}

// The character at p, and how many bytes it takes; a length of 0 where the
// bytes there are no well-formed UTF-8, or U+FFFE or U+FFFF (which no name
// holds), as the escape's rules judge them. No byte past a NUL is read.
struct Decoded {
    char32_t character;
    std::size_t length;
};
Decoded decodeUtf8(const unsigned char* p) {
    if (p[0] < 0x80) {
        return {p[0], 1};
    }
    const Replacement judged = lookAhead<kText>(reinterpret_cast<const char*>(p));
    if (!judged.text.empty()) {
        return {0, 0};
    }
    char32_t c = p[0] & (0x7F >> judged.length);
    for (std::size_t i = 1; i < judged.length; ++i) {
        c = (c << 6) | (p[i] & 0x3F);
    }
    return {c, judged.length};
}

// Whether the characters from p to `end` may stand in an XML name, the
// first of them where `wanted` says (its start, or after it).
XMLWRITER_RARE bool continuesXmlName(const unsigned char* p, const unsigned char* end,
                                     std::uint8_t wanted) {
    for (; p != end; wanted = kNameRest) {
        const Decoded decoded = decodeUtf8(p);
        if (decoded.length == 0 || (nameRoleOf(decoded.character) & wanted) == 0) {
            return false;
        }
        p += decoded.length;
    }
    return true;
}

// A name measured up to its first NUL: its bytes, and whether they are an
// XML name, read as UTF-8: a character that may start one, then characters
// that may follow.
struct MeasuredName {
    std::size_t bytes;
    bool isName;
};

// The rest of measureName(), from `p`, the first byte at or after `start`
// that no ASCII name holds.
XMLWRITER_RARE MeasuredName measureNameFrom(const unsigned char* start,
                                            const unsigned char* p) {
    const unsigned char* const end = p + std::strlen(reinterpret_cast<const char*>(p));
    return {static_cast<std::size_t>(end - start),
            end != start &&
                continuesXmlName(p, end, p == start ? kNameStart : kNameRest)};
}

// Measures a name and checks it in one pass: a name of ASCII, as most are,
// costs a lookup a byte, and ends at the NUL, which no name holds; the rest
// is decoded from its first byte of 80-FF on.
XMLWRITER_HOT MeasuredName measureName(const char* name) {
    const auto* const start = reinterpret_cast<const unsigned char*>(name);
    const unsigned char* p = start;
    if ((kByteNameRoles.role[*p] & kNameStart) != 0) {
        do {
            ++p;
        } while ((kByteNameRoles.role[*p] & kNameRest) != 0);
        if (*p == '\0') {
            return {static_cast<std::size_t>(p - start), true};
        }
    }
    return measureNameFrom(start, p);
}

// Whether two names of a long queue are alike, found by sorting them in
// `sorted`, whose room is given back where the queue was longer than the
// writer keeps room for.
XMLWRITER_RARE bool sortedNamesRepeat(const std::vector<std::string>& queue,
                                      std::vector<const char*>& sorted) {
    sorted.clear();
    for (std::size_t i = 1; i < queue.size(); i += 2) {
        sorted.push_back(queue[i].c_str());
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    const bool repeat = std::adjacent_find(sorted.begin(), sorted.end(),
                                           [](const char* a, const char* b) {
                                               return std::strcmp(a, b) == 0;
                                           }) != sorted.end();
    if (sorted.capacity() > kKeptStrings) {
        std::vector<const char*>().swap(sorted);
    }
    return repeat;
}

// Whether two queued attributes, the queue's odd strings, have one name,
// compared as written, up to their NULs. A long queue is sorted by name
// rather than compared pair by pair, so that a start tag with many
// attributes costs no more than sorting them.
XMLWRITER_RARE bool repeatsAName(const std::vector<std::string>& queue,
                                 std::vector<const char*>& sorted) {
    constexpr std::size_t kComparedInPairs = 8;
    if (queue.size() > 2 * kComparedInPairs) {
        return sortedNamesRepeat(queue, sorted);
    }
    for (std::size_t i = 1; i < queue.size(); i += 2) {
        for (std::size_t j = i + 2; j < queue.size(); j += 2) {
            if (std::strcmp(queue[i].c_str(), queue[j].c_str()) == 0) {
                return true;
            }
        }
    }
    return false;
}

#if defined(__unix__) || defined(__APPLE__)
// Whether descriptors 0, 1 and 2 are all open, so that a file opened now
// gets one above them.
bool standardStreamsOpen() {
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(descriptor, F_GETFD) == -1) {
            return false;
        }
    }
    return true;
}

// Opens the file for writing as fopen would, while a standard stream is
// closed: a descriptor of 0, 1 or 2 is moved above them, so that nothing
// written to a standard stream (a message of this process, or another
// writer's) lands in the document, and the file is emptied only once it is
// held there. A file that cannot be held so is left as it was, and one
// made here is removed again.
FILE* openAboveStandardStreams(const char* name) {
    bool made = false;
    int descriptor = open(name, O_WRONLY);
    if (descriptor < 0 && errno == ENOENT) {
        descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        made = descriptor >= 0;
        // The name is a symbolic link to no file, which O_EXCL refuses:
        // its target is made, as fopen makes it, and stays.
        if (descriptor < 0 && errno == EEXIST) {
            descriptor = open(name, O_WRONLY | O_CREAT, 0666);
        }
    }
    if (descriptor >= 0 && descriptor <= STDERR_FILENO) {
        const int moved = fcntl(descriptor, F_DUPFD, STDERR_FILENO + 1);
        close(descriptor);
        descriptor = moved;
    }
    FILE* file = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
    if (file == nullptr && descriptor >= 0) {
        close(descriptor);
    }
    // Only a regular file has a size to cut, as fopen's truncation has.
    struct stat status {};
    if (file != nullptr && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
        ftruncate(descriptor, 0) != 0) {
        fclose(file);
        file = nullptr;
    }
    if (file == nullptr && made) {
        unlink(name);
    }
    return file;
}
#endif

// Creates or empties the file and opens it for writing, in binary mode, so
// that a line break is one line feed on every system.
FILE* openForWriting(const std::string& name) {
#if defined(__unix__) || defined(__APPLE__)
    if (!standardStreamsOpen()) {
        return openAboveStandardStreams(name.c_str());
    }
#endif
    return fopen(name.c_str(), "wb");
}

} // namespace

xmlwriter::xmlwriter(std::string sFileName)
    : fileName(std::move(sFileName)), outputFile(nullptr), indentLevel(0),
      // The buffers come first, so that nothing is left open if they cannot
      // be had.
      streamBuffer(new char[kStreamBufferSize]),
      escapeBuffer(std::make_unique<EscapeBuffer>(kKeptEscapeBuffer)) {
    trimToWritten(fileName, std::strlen(fileName.c_str()));
    outputFile = openForWriting(fileName);
    if (outputFile == nullptr) {
        streamBuffer.reset();
        std::cout << "Unable to open output file";
        return;
    }
    ownsFile = true;
    setvbuf(outputFile, streamBuffer.get(), _IOFBF, kStreamBufferSize);
    writeFragment<Declaration>(outputFile, failed, 0);
}

// The stream is the caller's, and so is its buffering: it may be in use
// already, with a buffer of the caller's choice.
xmlwriter::xmlwriter(FILE* stream) : outputFile(nullptr), indentLevel(0) {
    if (stream == nullptr) {
        return;
    }
    escapeBuffer = std::make_unique<EscapeBuffer>(kKeptEscapeBuffer);
    outputFile = stream;
    writeFragment<Declaration>(outputFile, failed, 0);
}

xmlwriter::~xmlwriter() { CloseOwnFile(); }

xmlwriter::xmlwriter(xmlwriter&& other) noexcept : outputFile(nullptr), indentLevel(0) {
    *this = std::move(other);
}

// Every field is taken over, and those that say what the other writes reset,
// so that the other is a writer without file.
xmlwriter& xmlwriter::operator=(xmlwriter&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    CloseOwnFile();
    fileName = std::move(other.fileName);
    pendingAttributes = std::move(other.pendingAttributes);
    outputFile = std::exchange(other.outputFile, nullptr);
    indentLevel = std::exchange(other.indentLevel, 0);
    openTags = std::move(other.openTags);
    streamBuffer = std::move(other.streamBuffer);
    escapeBuffer = std::move(other.escapeBuffer);
    deepestOpen = std::exchange(other.deepestOpen, 0);
    failed = std::exchange(other.failed, false);
    rootWritten = std::exchange(other.rootWritten, false);
    queuedLost = std::exchange(other.queuedLost, false);
    sortedNames = std::move(other.sortedNames);
    unfinished = std::exchange(other.unfinished, false);
    ownsFile = std::exchange(other.ownsFile, false);
    return *this;
}

// Closes the file that the writer opened, which flushes what its stream
// still buffers, and leaves a caller's stream open.
void xmlwriter::CloseOwnFile() noexcept {
    if (outputFile != nullptr && ownsFile) {
        fclose(outputFile);
    }
}

void xmlwriter::Createtag(std::string sTag) {
    if (outputFile == nullptr) {
        return;
    }
    Run([&] {
        const MeasuredName name = measureName(sTag.c_str());
        const std::size_t nameBytes = name.bytes;
        OpenStartTag(sTag, nameBytes, name.isName);
        checkCharacters(failed, writeCharacter(outputFile, '>'));
        // The name is kept as it is written, so that its end tag need not
        // measure it again.
        trimToWritten(sTag, nameBytes);
        openTags.push(std::move(sTag));
        ++indentLevel;
        deepestOpen = std::max(deepestOpen, openTags.size());
    });
}

void xmlwriter::CloseLasttag() {
    if (outputFile == nullptr) {
        return;
    }
    Run([&] {
        if (!openTags.empty()) {
            CloseInnermost();
        }
    });
}

void xmlwriter::CloseAlltags() {
    if (outputFile == nullptr) {
        return;
    }
    Run([&] {
        while (!openTags.empty()) {
            CloseInnermost();
        }
    });
}

// Every string is taken by value, as the interface promises the writer's own
// copies, even where a call only reads it.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void xmlwriter::CreateChild(std::string sTag, std::string sValue) {
    if (outputFile == nullptr) {
        return;
    }
    Run([&] {
        const MeasuredName name = measureName(sTag.c_str());
        const std::size_t nameBytes = name.bytes;
        OpenStartTag(sTag, nameBytes, name.isName);
        const Escaped text =
            escapeBuffer->escape<kText>(sValue, roomIn<TextAndEndTag>(nameBytes));
        writeFragment<TextAndEndTag>(outputFile, failed,
                                     std::uint64_t{text.size()} + nameBytes, text.text(),
                                     sTag.c_str());
        if (losesBytes(sValue, text)) {
            failed = true;
        }
    });
}

// A writer without file drops them, as it would never write them.
void xmlwriter::AddAtributes(std::string sAttrName, std::string sAttrValue) {
    if (outputFile == nullptr) {
        return;
    }
    Run([&] {
        const bool nameLost = trimQueued(sAttrName);
        const bool valueLost = trimQueued(sAttrValue);
        // Room for both strings first, so that the attribute is queued whole
        // or not at all; the queue still grows geometrically.
        if (pendingAttributes.capacity() - pendingAttributes.size() < 2) {
            pendingAttributes.reserve(
                std::max({std::size_t{8}, pendingAttributes.size() + 2,
                          2 * pendingAttributes.capacity()}));
        }
        pendingAttributes.push_back(std::move(sAttrValue));
        pendingAttributes.push_back(std::move(sAttrName));
        queuedLost = queuedLost || nameLost || valueLost;
    });
}

// NOLINTNEXTLINE(performance-unnecessary-value-param)
void xmlwriter::AddComment(std::string sComment) {
    if (outputFile == nullptr) {
        return;
    }
    Run([&] {
        // Escaped before the line starts, so that a failure leaves nothing
        // cut in the file.
        const Escaped text = escapeBuffer->escape<kComment>(sComment, roomIn<Comment>());
        startLine(outputFile, failed, indentLevel);
        writeFragment<Comment>(outputFile, failed, text.size(), text.text());
        if (losesBytes(sComment, text)) {
            failed = true;
        }
    });
}

bool xmlwriter::Flush() {
    if (outputFile == nullptr) {
        return false;
    }
    FailIfCutShort();
    const bool flushed = fflush(outputFile) == 0;
    if (failed || !flushed || ferror(outputFile) != 0) {
        // On a caller's stream, which may be standard output, a message could
        // land inside the document.
        if (ownsFile) {
            std::cout << "Unable to write output file";
        }
        return false;
    }
    return true;
}

// Runs one operation. One cut short by an exception (a failed allocation,
// which goes on to the caller) leaves the writer failed for good: the file
// no longer holds what the calls described. The operation is marked
// unfinished while it runs and a guard fails the writer if the mark is
// still set when it goes. Where the exception passes through a build of the
// writer without exceptions, which runs no destructor on its way, the mark
// stays, and the writer's next call fails it.
template <typename Operation> void xmlwriter::Run(Operation operation) {
    class CutShortGuard {
    public:
        explicit CutShortGuard(xmlwriter& writer) : writer_(writer) {}
        ~CutShortGuard() { writer_.FailIfCutShort(); }
        CutShortGuard(const CutShortGuard&) = delete;
        CutShortGuard& operator=(const CutShortGuard&) = delete;

    private:
        xmlwriter& writer_;
    };
    FailIfCutShort();
    unfinished = true;
    const CutShortGuard guard(*this);
    operation();
    unfinished = false;
}

// Fails the writer if an operation was cut short, and gives back the long
// string's buffer that it may have held.
XMLWRITER_HOT void xmlwriter::FailIfCutShort() noexcept {
    if (unfinished) {
        unfinished = false;
        failed = true;
        escapeBuffer->releaseLong();
    }
}

// Writes the end tag of the innermost open element and forgets it.
void xmlwriter::CloseInnermost() {
    --indentLevel;
    startLine(outputFile, failed, indentLevel);
    const std::string& name = openTags.top();
    writeFragment<EndTag>(outputFile, failed, name.size(), name.c_str());
    openTags.pop();
    if (shouldTrimOpenTags(openTags.size(), deepestOpen)) {
        TrimOpenTags();
    }
}

// Writes the line break, indentation, "<" and name of a start tag, and then
// the queued attributes; `nameBytes` is the name's length up to its NUL,
// and `isName` whether those bytes are an XML name. A start tag that would
// leave the document ill-formed, or without all the calls passed, is
// written as given and fails the writer: a name that is no XML name or is
// cut short, an attribute queued cut short or named twice, a second root.
// The attributes' names are checked as they are written.
XMLWRITER_HOT void xmlwriter::OpenStartTag(const std::string& sTag, std::size_t nameBytes,
                                           bool isName) {
    // At the top level, any element before this one was a root, now closed.
    const bool secondRoot = openTags.empty() && rootWritten;
    rootWritten = true;
    if (!isName || losesBytesAfterNul(sTag, nameBytes) || queuedLost || secondRoot ||
        (pendingAttributes.size() > 2 && repeatsAName(pendingAttributes, sortedNames))) {
        failed = true;
    }
    startLine(outputFile, failed, indentLevel);
    writeFragment<StartTag>(outputFile, failed, nameBytes, sTag.c_str());
    WriteAttributes();
}

// Writes and unqueues the queued attributes, the one queued last first.
void xmlwriter::WriteAttributes() {
    while (!pendingAttributes.empty()) {
        const std::string& name = pendingAttributes.back();
        const std::string& valueGiven = pendingAttributes[pendingAttributes.size() - 2];
        // The value is escaped first: should that fail, the attribute stays
        // queued whole and nothing of it is written.
        const Escaped value =
            escapeBuffer->escape<kAttribute>(valueGiven, roomIn<AttributeValue>());
        const MeasuredName measured = measureName(name.c_str());
        const std::size_t nameBytes = measured.bytes;
        if (!measured.isName || losesBytesAfterNul(name, nameBytes) ||
            losesBytes(valueGiven, value)) {
            failed = true;
        }
        writeFragment<AttributeName>(outputFile, failed, nameBytes, name.c_str());
        writeFragment<AttributeValue>(outputFile, failed, value.size(), value.text());
        pendingAttributes.pop_back();
        pendingAttributes.pop_back();
    }
    queuedLost = false;
    releaseLargeQueue(pendingAttributes);
}

// Moves the open names into a stack with room for just them, so that deep
// nesting, once closed, leaves no large stack behind.
void xmlwriter::TrimOpenTags() {
    tryToGiveBack([this] {
        std::vector<std::string> names;
        names.reserve(openTags.size());
        for (; !openTags.empty(); openTags.pop()) {
            names.push_back(std::move(openTags.top()));
        }
        std::reverse(names.begin(), names.end());
        openTags = decltype(openTags)(std::move(names));
        deepestOpen = openTags.size();
    });
}
