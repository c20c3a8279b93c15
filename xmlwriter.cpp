#include "xmlwriter.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <iostream>
#include <string_view>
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

// For each context, the bytes that may need replacing there. NUL is flagged
// everywhere, so that a scan stops at the end of the string.
constexpr auto kSpecial = [] {
    std::array<std::array<bool, 256>, 3> table{};
    for (auto& special : table) {
        for (int c = 0; c < 0x20; ++c) {
            special[c] = c != '\t' && c != '\n' && c != '\r'; // control bytes
        }
        special[0xEF] = true; // the lead byte of U+FFFE and U+FFFF
    }
    for (const unsigned char c : {'&', '<', '>', '\r'}) {
        table[kText][c] = table[kAttribute][c] = true;
    }
    for (const unsigned char c : {'"', '\t', '\n'}) {
        table[kAttribute][c] = true;
    }
    table[kComment]['-'] = true;
    return table;
}();

// What the character at p is written as, in a context where its byte is
// flagged, with `length` set to the bytes it replaces; empty when it goes out
// unchanged after all.
//
// Control bytes other than tab, line feed and carriage return, and U+FFFE
// and U+FFFF (EF BF BE and EF BF BF), cannot appear in an XML document in
// any form, so they become U+FFFD. In attribute values a raw tab or line
// feed would be read back as a space. In a comment a space goes after every
// hyphen that another hyphen follows or that ends the text, so "--" never
// appears and the closing "-->" is never reached early.
std::string_view replacement(const char* p, std::size_t& length) {
    length = 1;
    switch (static_cast<unsigned char>(*p)) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\t':
        return "&#9;";
    case '\n':
        return "&#10;";
    case '\r':
        return "&#13;";
    case '-':
        return p[1] == '-' || p[1] == '\0' ? "- " : std::string_view();
    case 0xEF:
        if (static_cast<unsigned char>(p[1]) == 0xBF &&
            (static_cast<unsigned char>(p[2]) & 0xFEu) == 0xBEu) {
            length = 3;
            return kReplacementCharacter;
        }
        return {};
    default:
        return kReplacementCharacter;
    }
}

// Moves p to the next character that needs replacing in `context` and
// returns its replacement, with `length` set to the bytes it replaces; at the
// end of the string returns an empty view, with p at the NUL.
std::string_view nextReplacement(const char*& p, Context context, std::size_t& length) {
    const std::array<bool, 256>& special = kSpecial[context];
    const char* q = p; // a local, so that the scan keeps it in a register
    for (;; ++q) {
        while (!special[static_cast<unsigned char>(*q)]) {
            ++q;
        }
        p = q;
        if (*q == '\0') {
            return {};
        }
        const std::string_view r = replacement(q, length);
        if (!r.empty()) {
            return r;
        }
    }
}

// Returns s up to its first NUL, with every character that needs it in
// `context` replaced; the view ends at a NUL. A string that needs nothing
// replaced is passed straight through, uncopied; otherwise the result is built
// in `scratch`, which keeps its size from call to call and so seldom
// allocates.
std::string_view escape(const std::string& s, Context context, std::string& scratch) {
    const char* p = s.c_str();
    std::size_t length = 0;
    // A comment that starts with ">" or "->" gets a space in front, a
    // replacement of no bytes, so that no reader takes "<!-->" or "<!--->"
    // for a whole comment.
    std::string_view r =
        context == kComment && (p[0] == '>' || (p[0] == '-' && p[1] == '>'))
            ? " "
            : nextReplacement(p, context, length);
    if (r.empty()) {
        return {s.c_str(), static_cast<std::size_t>(p - s.c_str())};
    }
    const char* run = s.c_str(); // bytes from here to p go out unchanged
    std::size_t used = 0;
    for (;;) {
        const auto runLength = static_cast<std::size_t>(p - run);
        const std::size_t need = used + runLength + r.size() + 1; // and a NUL
        if (scratch.size() < need) {
            scratch.resize(std::max(need, 2 * scratch.size()));
        }
        // std::copy, unlike memcpy, takes the empty view at the end.
        std::copy(r.begin(), r.end(), std::copy(run, p, &scratch[used]));
        used = need - 1;
        if (r.empty()) { // the last run, up to the NUL
            scratch[used] = '\0';
            return {scratch.c_str(), used};
        }
        p += length;
        run = p;
        r = nextReplacement(p, context, length);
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
    OpenStartTag(sTag);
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
    writeChecked(writeFailed, 3 + nameLength(name),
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
    OpenStartTag(sTag);
    const std::string_view text = escape(sValue, kText, scratch);
    writeChecked(writeFailed, 4 + text.size() + nameLength(sTag), [&] {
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
// the queued attributes.
void xmlwriter::OpenStartTag(const std::string& sTag) {
    startLine(outputFile, indentLevel);
    writeChecked(writeFailed, 1 + nameLength(sTag),
                 [&] { return fprintf(outputFile, "<%s", sTag.c_str()); });
    WriteAttributes();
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
