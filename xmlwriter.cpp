#include "xmlwriter.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <string_view>
#include <tuple>
#include <utility>

#ifdef __GLIBC__
#include <stdio_ext.h>
#endif

namespace {

// U+FFFD REPLACEMENT CHARACTER, in UTF-8.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// printf counts the bytes of one call in an int, so a fragment longer than
// this cannot be written with a result that tells whether all of it went out.
constexpr std::size_t kLongestFragment = INT_MAX;

// The escape buffer is kept from call to call up to this size, so that
// ordinary strings are escaped without allocating; a larger one, made to the
// measure of one long string, is given back once the string is written.
constexpr std::size_t kKeptScratch = std::size_t{64} * 1024;

// The attribute queue and the stack of open names keep room for this many
// strings between calls; the room that a long run of attributes or deep
// nesting made is given back once it is no longer used.
constexpr std::size_t kKeptStrings = 64;

// A stored string keeps at most this much room beyond the bytes it writes.
constexpr std::size_t kKeptSlack = 64;

// Where a string goes.
enum Context { kText, kAttribute, kComment };

// What becomes of a byte in one context.
enum Kind : std::uint8_t {
    kPlain,     // written as it is
    kReplaced,  // always written as the rule's text
    kLookAhead, // replaced or not by what follows it: see lookAhead()
    kEnd,       // the NUL that ends the string
};

// The rule for one byte, eight bytes in all, so that a replacement is copied
// whole by one fixed-size copy and then counted by its size.
struct Rule {
    Kind kind;
    std::uint8_t size;
    std::array<char, 6> text;
};

using Rules = std::array<Rule, 256>;

constexpr Rule replacedBy(std::string_view text) {
    Rule rule{kReplaced, static_cast<std::uint8_t>(text.size()), {}};
    for (std::size_t i = 0; i < text.size(); ++i) {
        rule.text[i] = text[i];
    }
    return rule;
}

// For each context, the rule of every byte.
//
// Control bytes other than tab, line feed and carriage return, and U+FFFE
// and U+FFFF (EF BF BE and EF BF BF), cannot appear in an XML document in
// any form, so they become U+FFFD everywhere. In texts and attribute values
// markup characters become references, and so does a carriage return, which
// a parser would read back as a line feed; in attribute values a raw tab or
// line feed would be read back as a space. In a comment a space goes after
// every hyphen that another hyphen follows or that ends the text, so "--"
// never appears and the closing "-->" is never reached early.
constexpr std::array<Rules, 3> kRules = [] {
    std::array<Rules, 3> rules{};
    for (Rules& r : rules) {
        r[0] = {kEnd, 0, {}};
        for (int c = 1; c < 0x20; ++c) {
            if (c != '\t' && c != '\n' && c != '\r') {
                r[c] = replacedBy(kReplacementCharacter);
            }
        }
        r[0xEF] = {kLookAhead, 0, {}};
    }
    for (Rules* r : {&rules[kText], &rules[kAttribute]}) {
        (*r)['&'] = replacedBy("&amp;");
        (*r)['<'] = replacedBy("&lt;");
        (*r)['>'] = replacedBy("&gt;");
        (*r)['\r'] = replacedBy("&#13;");
    }
    rules[kAttribute]['"'] = replacedBy("&quot;");
    rules[kAttribute]['\t'] = replacedBy("&#9;");
    rules[kAttribute]['\n'] = replacedBy("&#10;");
    rules[kComment]['-'] = {kLookAhead, 0, {}};
    return rules;
}();

// The longest replacement, "&quot;": no byte grows by more when escaped.
constexpr std::size_t kLongestReplacement = std::tuple_size_v<decltype(Rule::text)>;

// The bytes past an escaped string that escaping may write: its NUL, and
// the rest of a replacement copied at its fixed size.
constexpr std::size_t kOverhang = 16;

const Rule& ruleOf(Context context, const char* p) {
    return kRules[context][static_cast<unsigned char>(*p)];
}

// What the character at p, a kLookAhead byte, is written as, with `length`
// set to the bytes it replaces; empty when it goes out unchanged: a hyphen
// in a comment gets a space after it when another hyphen or the end follows,
// and EF starts U+FFFE or U+FFFF when BF BE or BF BF follows.
std::string_view lookAhead(const char* p, std::size_t& length) {
    length = 1;
    if (*p == '-') {
        return p[1] == '-' || p[1] == '\0' ? "- " : std::string_view();
    }
    if (static_cast<unsigned char>(p[1]) == 0xBF &&
        (static_cast<unsigned char>(p[2]) & 0xFEu) == 0xBEu) {
        length = 3;
        return kReplacementCharacter;
    }
    return {};
}

// What the byte at p, one that is neither plain nor the end, is written as,
// with `length` set to the bytes it stands for; empty when it goes out as it
// is, a byte of its own.
std::string_view replacementAt(const char* p, const Rule& rule, std::size_t& length) {
    if (rule.kind == kReplaced) {
        length = 1;
        return {rule.text.data(), rule.size};
    }
    return lookAhead(p, length);
}

// The first byte from p on that is not plain in context C: one to replace,
// one to look at more closely, or the NUL that ends the string, which is at
// `end` at the latest.
template <Context C> const char* findSpecial(const char* p, const char* /*end*/) {
    while (ruleOf(C, p).kind == kPlain) {
        ++p;
    }
    return p;
}

// Copies the plain bytes from p on to `out`, as findSpecial() finds them,
// and returns the first byte that is not plain.
template <Context C>
const char* copyPlain(const char* p, const char* /*end*/, char*& out) {
    while (ruleOf(C, p).kind == kPlain) {
        *out++ = *p++;
    }
    return p;
}

// The bytes that the string from p to its NUL takes once escaped. The count
// stops as soon as it passes `room`, with a result past it.
template <Context C>
std::size_t escapedSize(const char* p, const char* end, std::size_t room) {
    std::size_t size = 0;
    for (;;) {
        const char* const special = findSpecial<C>(p, end);
        size += static_cast<std::size_t>(special - p);
        const Rule& rule = ruleOf(C, special);
        if (rule.kind == kEnd || size > room) {
            return size;
        }
        std::size_t length = 1;
        const std::string_view replacement = replacementAt(special, rule, length);
        size += replacement.empty() ? 1 : replacement.size();
        p = special + length;
    }
}

// Escapes the string from p to its NUL into `out` and returns where the
// escaped bytes end; `out` has room for them and kOverhang more.
template <Context C> char* escapeTo(const char* p, const char* end, char* out) {
    for (;;) {
        p = copyPlain<C>(p, end, out);
        const Rule& rule = ruleOf(C, p);
        if (rule.kind == kEnd) {
            return out;
        }
        if (rule.kind == kReplaced) {
            std::memcpy(out, rule.text.data(), rule.text.size());
            out += rule.size;
            ++p;
            continue;
        }
        std::size_t length = 1;
        const std::string_view replacement = lookAhead(p, length);
        if (replacement.empty()) {
            *out++ = *p++;
        } else {
            out = std::copy(replacement.begin(), replacement.end(), out);
            p += length;
        }
    }
}

// Makes the escape buffer hold at least `size` bytes, none of them kept, and
// returns it. The old buffer goes before the new one is made, so that at the
// peak the writer holds just the one it needs.
char* reserveScratch(std::unique_ptr<char[]>& scratch, std::size_t& scratchSize,
                     std::size_t size) {
    if (scratchSize < size) {
        scratch.reset();
        scratchSize = 0;
        scratch.reset(new char[size]);
        scratchSize = size;
    }
    return scratch.get();
}

// Gives back an escape buffer that a long string made large.
void releaseLongScratch(std::unique_ptr<char[]>& scratch, std::size_t& scratchSize) {
    if (scratchSize > kKeptScratch) {
        scratch.reset();
        scratchSize = 0;
    }
}

// A string as it goes to the file: its bytes up to its first NUL, with every
// character that needs it replaced, ending at a NUL. `text` is null when the
// string is too long for the room its fragment leaves, and `size` is then
// past that room.
struct Escaped {
    const char* text;
    std::size_t size;
};

// Escapes s for context C. A string that needs nothing replaced, as most do,
// is only scanned, and passed straight through. One that does is escaped
// into the buffer: a short one into the buffer kept between calls, with room
// for the worst case, a long one into a buffer made to its exact escaped
// size, which is counted first, so that a string longer than `room` is
// refused before anything is built for it. Inline, as every text, value and
// comment goes through it: inlined into its callers it measured 2% faster on
// plain records.
template <Context C>
inline Escaped escape(const std::string& s, std::size_t room,
                      std::unique_ptr<char[]>& scratch, std::size_t& scratchSize) {
    const char* const begin = s.c_str();
    const char* const end = begin + s.size(); // the first NUL is at or before it
    // A comment that starts with ">" or "->" gets a space in front, so that
    // no reader takes "<!-->" or "<!--->" for a whole comment.
    const bool leadingSpace =
        C == kComment && (begin[0] == '>' || (begin[0] == '-' && begin[1] == '>'));
    const char* p = begin; // the first byte to replace
    if (!leadingSpace) {
        for (;; ++p) {
            p = findSpecial<C>(p, end);
            const Rule& rule = ruleOf(C, p);
            if (rule.kind == kEnd) {
                return {begin, static_cast<std::size_t>(p - begin)};
            }
            std::size_t length = 1;
            if (rule.kind == kReplaced || !lookAhead(p, length).empty()) {
                break;
            }
        }
    }
    const auto clean = static_cast<std::size_t>(p - begin);
    const auto left = static_cast<std::size_t>(end - p);
    const std::size_t lead = leadingSpace ? 1 : 0;
    std::size_t size = 0; // what the buffer needs, but for kOverhang
    if (clean <= kKeptScratch && left <= kKeptScratch &&
        lead + clean + left * kLongestReplacement + kOverhang <= kKeptScratch) {
        size = lead + clean + left * kLongestReplacement;
        size = std::max(size, std::min(2 * scratchSize, kKeptScratch - kOverhang));
    } else {
        size = lead + escapedSize<C>(begin, end, room - std::min(room, lead));
        if (size > room) {
            return {nullptr, size};
        }
    }
    char* const buffer = reserveScratch(scratch, scratchSize, size + kOverhang);
    char* out = buffer;
    if (leadingSpace) {
        *out++ = ' ';
    }
    out = std::copy(begin, p, out);
    out = escapeTo<C>(p, end, out);
    *out = '\0';
    return {buffer, static_cast<std::size_t>(out - buffer)};
}

// The room that a fragment with `fixed` bytes of its own leaves for a string.
std::size_t roomAfter(std::size_t fixed) {
    return fixed < kLongestFragment ? kLongestFragment - fixed : 0;
}

// Cuts a string that the writer stores at its first NUL, where what is
// written of it ends, and gives back the room it holds beyond that when the
// room is large: a string cut short, or one moved in with room to spare.
void cutAtNul(std::string& s) {
    s.resize(std::strlen(s.c_str()));
    if (s.capacity() - s.size() > kKeptSlack) {
        s.shrink_to_fit();
    }
}

// Makes one formatted call, `write`, that is due to write `length` bytes,
// and sets `failed` for good unless all of them went out. The call can fail
// by its result alone, with the stream's error flag clear, so the result is
// checked. A fragment too long for printf to count is not written at all.
// The length is counted in 64 bits, which the parts of a fragment cannot
// pass even where a size is 32 bits.
template <typename Write>
void writeChecked(bool& failed, std::uint64_t length, Write write) {
    if (length > kLongestFragment) {
        failed = true;
        return;
    }
    const int result = write();
    if (result < 0 || static_cast<std::uint64_t>(result) != length) {
        failed = true;
    }
}

// Runs one operation of the writer. An exception from it, a failed
// allocation, goes on to the caller, and marks the writer failed for good:
// the file no longer holds what the calls described.
template <typename Operation> void failOnThrow(bool& failed, Operation operation) {
    try {
        operation();
    } catch (...) {
        failed = true;
        throw;
    }
}

// The one-character fragments (line break, tab, ">") are written through the
// compiler's built-in fprintf where it has one, which compiles to the very
// call that a plain fprintf of them becomes: a write of one character. With
// _FORTIFY_SOURCE, fprintf is the C library's checked wrapper, which g++
// folds so only in its GNU modes; in strict ISO mode each of these stayed a
// whole checked formatted call, which made plain records 1.4 times as slow
// and deep documents 2.5 times. A format without conversions has nothing
// for the check to guard.
#if defined(__GNUC__)
#define FPRINTF_FIXED __builtin_fprintf
#else
#define FPRINTF_FIXED fprintf
#endif

// Starts a construct on a new line, `level` tabs deep.
void startLine(FILE* file, std::int32_t level) {
    FPRINTF_FIXED(file, "\n");
    for (std::int32_t i = 0; i < level; ++i) {
        FPRINTF_FIXED(file, "\t");
    }
}

} // namespace

xmlwriter::xmlwriter(std::string sFileName)
    : fileName(std::move(sFileName)), outputFile(nullptr), indentLevel(0) {
    // The buffer comes first, so that nothing is left open if it cannot be
    // had.
    streamBuffer.reset(new char[kStreamBufferSize]);
    // Binary mode, so that a line break is one line feed on every system.
    outputFile = fopen(fileName.c_str(), "wb");
    if (outputFile == nullptr) {
        streamBuffer.reset();
        std::cout << "Unable to open output file";
        return;
    }
    // The writer owns its stream and is used by one thread: a large buffer
    // and no locking on each write.
    setvbuf(outputFile, streamBuffer.get(), _IOFBF, kStreamBufferSize);
#ifdef __GLIBC__
    __fsetlocking(outputFile, FSETLOCKING_BYCALLER);
#endif
    writeChecked(writeFailed, 39, [this] { // the declaration's bytes
        return fprintf(outputFile, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
    });
}

xmlwriter::~xmlwriter() {
    if (outputFile != nullptr) {
        fclose(outputFile);
    }
}

void xmlwriter::Createtag(std::string sTag) {
    if (outputFile == nullptr) {
        return;
    }
    failOnThrow(writeFailed, [&] {
        // The name is kept as it is written, so that its end tag need not
        // measure it again.
        cutAtNul(sTag);
        OpenStartTag(sTag, sTag.size());
        FPRINTF_FIXED(outputFile, ">");
        openTags.push(std::move(sTag));
        ++indentLevel;
        deepestOpen = std::max(deepestOpen, openTags.size());
    });
}

void xmlwriter::CloseLasttag() {
    if (outputFile == nullptr || openTags.empty()) {
        return;
    }
    --indentLevel;
    startLine(outputFile, indentLevel);
    const std::string& name = openTags.top();
    writeChecked(writeFailed, std::uint64_t{3} + name.size(),
                 [&] { return fprintf(outputFile, "</%s>", name.c_str()); });
    openTags.pop();
    if (openTags.size() <= deepestOpen / 4 && deepestOpen > kKeptStrings) {
        TrimOpenTags();
    }
}

// A writer without file never opens an element, so there is nothing to close.
void xmlwriter::CloseAlltags() {
    while (!openTags.empty()) {
        CloseLasttag();
    }
}

// Every string is taken by value, as the interface promises the writer's own
// copies, even where a call only reads it.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void xmlwriter::CreateChild(std::string sTag, std::string sValue) {
    if (outputFile == nullptr) {
        return;
    }
    failOnThrow(writeFailed, [&] {
        const std::size_t nameBytes = std::strlen(sTag.c_str());
        OpenStartTag(sTag, nameBytes);
        const Escaped text =
            escape<kText>(sValue, roomAfter(4 + nameBytes), scratch, scratchSize);
        writeChecked(writeFailed, std::uint64_t{4} + text.size + nameBytes, [&] {
            return fprintf(outputFile, ">%s</%s>", text.text, sTag.c_str());
        });
        releaseLongScratch(scratch, scratchSize);
    });
}

// A writer without file drops them, as it would never write them.
void xmlwriter::AddAtributes(std::string sAttrName, std::string sAttrValue) {
    if (outputFile == nullptr) {
        return;
    }
    failOnThrow(writeFailed, [&] {
        // Only a string with room to spare can hold much that is never
        // written, so a short one is queued unmeasured.
        for (std::string* s : {&sAttrName, &sAttrValue}) {
            if (s->capacity() > kKeptSlack) {
                cutAtNul(*s);
            }
        }
        // Room for both strings first, so that the attribute is queued whole
        // or not at all; the queue still grows geometrically.
        if (pendingAttributes.capacity() - pendingAttributes.size() < 2) {
            pendingAttributes.reserve(
                std::max({std::size_t{8}, pendingAttributes.size() + 2,
                          2 * pendingAttributes.capacity()}));
        }
        pendingAttributes.push_back(std::move(sAttrValue));
        pendingAttributes.push_back(std::move(sAttrName));
    });
}

// NOLINTNEXTLINE(performance-unnecessary-value-param)
void xmlwriter::AddComment(std::string sComment) {
    if (outputFile == nullptr) {
        return;
    }
    failOnThrow(writeFailed, [&] {
        // Escaped before the line starts, so that a failure leaves nothing
        // cut in the file.
        const Escaped text =
            escape<kComment>(sComment, roomAfter(7), scratch, scratchSize);
        startLine(outputFile, indentLevel);
        writeChecked(writeFailed, std::uint64_t{7} + text.size,
                     [&] { return fprintf(outputFile, "<!--%s-->", text.text); });
        releaseLongScratch(scratch, scratchSize);
    });
}

bool xmlwriter::Flush() {
    if (outputFile == nullptr) {
        return false;
    }
    const bool flushed = fflush(outputFile) == 0;
    if (writeFailed || !flushed || ferror(outputFile) != 0) {
        std::cout << "Unable to write output file";
        return false;
    }
    return true;
}

// Writes the line break, indentation, "<" and name of a start tag, and then
// the queued attributes; `nameBytes` is the name's length up to its NUL.
void xmlwriter::OpenStartTag(const std::string& sTag, std::size_t nameBytes) {
    startLine(outputFile, indentLevel);
    writeChecked(writeFailed, std::uint64_t{1} + nameBytes,
                 [&] { return fprintf(outputFile, "<%s", sTag.c_str()); });
    WriteAttributes();
}

// Writes and unqueues the queued attributes, the one queued last first.
void xmlwriter::WriteAttributes() {
    while (!pendingAttributes.empty()) {
        const std::string& name = pendingAttributes.back();
        // The value is escaped first: should that fail, the attribute stays
        // queued whole and nothing of it is written.
        const Escaped value =
            escape<kAttribute>(pendingAttributes[pendingAttributes.size() - 2],
                               roomAfter(2), scratch, scratchSize);
        writeChecked(writeFailed, std::uint64_t{2} + std::strlen(name.c_str()),
                     [&] { return fprintf(outputFile, " %s=", name.c_str()); });
        writeChecked(writeFailed, std::uint64_t{2} + value.size,
                     [&] { return fprintf(outputFile, "\"%s\"", value.text); });
        pendingAttributes.pop_back();
        pendingAttributes.pop_back();
    }
    releaseLongScratch(scratch, scratchSize);
    if (pendingAttributes.capacity() > kKeptStrings) {
        std::vector<std::string>().swap(pendingAttributes);
    }
}

// Moves the open names into a stack with room for just them, so that deep
// nesting, once closed, leaves no large stack behind. Without the memory for
// that the stack stays as it is.
void xmlwriter::TrimOpenTags() noexcept {
    std::vector<std::string> names;
    try {
        names.reserve(openTags.size());
    } catch (const std::bad_alloc&) {
        return;
    }
    for (; !openTags.empty(); openTags.pop()) {
        names.push_back(std::move(openTags.top()));
    }
    std::reverse(names.begin(), names.end());
    openTags = decltype(openTags)(std::move(names));
    deepestOpen = openTags.size();
}
