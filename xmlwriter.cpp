#include "xmlwriter.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>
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
// ordinary strings are escaped without allocating; a larger one, made for a
// long string, is given back once the string is written.
constexpr std::size_t kKeptScratch = std::size_t{64} * 1024;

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

// The longest replacement, "&quot;".
constexpr std::size_t kLongestReplacement = std::tuple_size_v<decltype(Rule::text)>;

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

// Makes `scratch` hold at least `size` bytes, keeping the first `used`, and
// returns where they end.
char* grow(std::string& scratch, std::size_t used, std::size_t size) {
    if (scratch.size() < size) {
        scratch.resize(std::max(size, 2 * scratch.size()));
    }
    return &scratch[used];
}

// Returns s up to its first NUL, built in `scratch` with every character
// from p on that needs it replaced: p is where the first such character
// stands, and all before it goes out as it is. With `leadingSpace` a space
// goes in front.
//
// The clean start is copied in one go, the rest byte by byte, which on text
// dense in replacements takes less time than a copy call for each run
// between them. The buffer is managed by hand, sized with resize() and
// filled through a pointer, because clear() and append() for every run and
// replacement measured slower; it keeps its size from call to call, so it
// seldom allocates. Room is made only at a replacement, for it and for every
// byte that may still follow, so that the bytes copied as they are need no
// check.
std::string_view escapeFrom(const std::string& s, const char* p, const Rules& rules,
                            bool leadingSpace, std::string& scratch) {
    const char* const end = s.c_str() + s.size(); // the first NUL is at or before it
    // The room left ahead of `out` is kept at no less than the bytes left in
    // s, a replacement and a NUL.
    const auto room = [&p, end] {
        return static_cast<std::size_t>(end - p) + kLongestReplacement + 1;
    };
    const auto clean = static_cast<std::size_t>(p - s.c_str());
    char* out = std::copy(s.c_str(), p, grow(scratch, 0, clean + room()));
    if (leadingSpace) {
        *out++ = ' ';
    }
    for (;;) {
        const auto c = static_cast<unsigned char>(*p);
        const Rule& rule = rules[c];
        if (rule.kind == kPlain) {
            *out++ = static_cast<char>(c);
            ++p;
            continue;
        }
        if (rule.kind == kEnd) {
            *out = '\0';
            return {scratch.c_str(), static_cast<std::size_t>(out - scratch.c_str())};
        }
        const auto used = static_cast<std::size_t>(out - scratch.c_str());
        if (scratch.size() - used < room()) {
            out = grow(scratch, used, used + room());
        }
        if (rule.kind == kReplaced) {
            std::memcpy(out, rule.text.data(), rule.text.size());
            out += rule.size;
            ++p;
            continue;
        }
        std::size_t length = 1;
        const std::string_view r = lookAhead(p, length);
        if (r.empty()) {
            *out++ = static_cast<char>(c);
            ++p;
        } else {
            out = std::copy(r.begin(), r.end(), out);
            p += length;
        }
    }
}

// Returns s up to its first NUL, with every character that needs it in
// `context` replaced; the view ends at a NUL. A string that needs nothing
// replaced, as most do, is only scanned, and passed straight through. Inline,
// as every text, value and comment goes through it: inlined into its three
// callers it measured 2% faster on plain records.
inline std::string_view escape(const std::string& s, Context context,
                               std::string& scratch) {
    const Rules& rules = kRules[context];
    const char* p = s.c_str();
    // A comment that starts with ">" or "->" gets a space in front, so that
    // no reader takes "<!-->" or "<!--->" for a whole comment.
    if (context == kComment && (p[0] == '>' || (p[0] == '-' && p[1] == '>'))) {
        return escapeFrom(s, p, rules, true, scratch);
    }
    for (;; ++p) {
        const Kind kind = rules[static_cast<unsigned char>(*p)].kind;
        if (kind == kPlain) {
            continue;
        }
        if (kind == kEnd) {
            return {s.c_str(), static_cast<std::size_t>(p - s.c_str())};
        }
        std::size_t length = 1;
        if (kind == kReplaced || !lookAhead(p, length).empty()) {
            return escapeFrom(s, p, rules, false, scratch);
        }
    }
}

// Gives back an escape buffer that a long string made large.
void trimScratch(std::string& scratch) {
    if (scratch.size() > kKeptScratch) {
        std::string().swap(scratch);
    }
}

// The bytes of a name as written: up to its first NUL.
std::size_t nameLength(const std::string& name) { return std::strlen(name.c_str()); }

// Makes one formatted call, `write`, that is due to write `length` bytes,
// and sets `failed` for good unless all of them went out. The call can fail
// by its result alone, with the stream's error flag clear, so the result is
// checked. A fragment too long for printf to count is not written at all.
template <typename Write>
void writeChecked(bool& failed, std::size_t length, Write write) {
    if (length > kLongestFragment) {
        failed = true;
        return;
    }
    const int result = write();
    if (result < 0 || static_cast<std::size_t>(result) != length) {
        failed = true;
    }
}

// Starts a construct on a new line, `level` tabs deep.
void startLine(FILE* file, std::int32_t level) {
    fprintf(file, "\n");
    for (std::int32_t i = 0; i < level; ++i) {
        fprintf(file, "\t");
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
    // The name is kept as written, cut at its NUL, so that its end tag need
    // not measure it again.
    sTag.resize(OpenStartTag(sTag));
    fprintf(outputFile, ">");
    openTags.push(std::move(sTag));
    ++indentLevel;
}

void xmlwriter::CloseLasttag() {
    if (outputFile == nullptr || openTags.empty()) {
        return;
    }
    --indentLevel;
    startLine(outputFile, indentLevel);
    const std::string& name = openTags.top();
    writeChecked(writeFailed, 3 + name.size(),
                 [&] { return fprintf(outputFile, "</%s>", name.c_str()); });
    openTags.pop();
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
    const std::size_t nameBytes = OpenStartTag(sTag);
    const std::string_view text = escape(sValue, kText, scratch);
    writeChecked(writeFailed, 4 + text.size() + nameBytes, [&] {
        return fprintf(outputFile, ">%s</%s>", text.data(), sTag.c_str());
    });
    trimScratch(scratch);
}

// A writer without file drops them, as it would never write them.
void xmlwriter::AddAtributes(std::string sAttrName, std::string sAttrValue) {
    if (outputFile == nullptr) {
        return;
    }
    pendingAttributes.push_back(std::move(sAttrValue));
    pendingAttributes.push_back(std::move(sAttrName));
}

// NOLINTNEXTLINE(performance-unnecessary-value-param)
void xmlwriter::AddComment(std::string sComment) {
    if (outputFile == nullptr) {
        return;
    }
    startLine(outputFile, indentLevel);
    const std::string_view text = escape(sComment, kComment, scratch);
    writeChecked(writeFailed, 7 + text.size(),
                 [&] { return fprintf(outputFile, "<!--%s-->", text.data()); });
    trimScratch(scratch);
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
// the queued attributes; returns the bytes of the name as written.
std::size_t xmlwriter::OpenStartTag(const std::string& sTag) {
    startLine(outputFile, indentLevel);
    const std::size_t nameBytes = nameLength(sTag);
    writeChecked(writeFailed, 1 + nameBytes,
                 [&] { return fprintf(outputFile, "<%s", sTag.c_str()); });
    WriteAttributes();
    return nameBytes;
}

// Writes and unqueues the queued attributes, the one queued last first.
void xmlwriter::WriteAttributes() {
    while (!pendingAttributes.empty()) {
        const std::string& name = pendingAttributes.back();
        writeChecked(writeFailed, 2 + nameLength(name),
                     [&] { return fprintf(outputFile, " %s=", name.c_str()); });
        pendingAttributes.pop_back();
        const std::string_view value =
            escape(pendingAttributes.back(), kAttribute, scratch);
        writeChecked(writeFailed, 2 + value.size(),
                     [&] { return fprintf(outputFile, "\"%s\"", value.data()); });
        pendingAttributes.pop_back();
    }
    trimScratch(scratch);
}
