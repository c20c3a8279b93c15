#include "xmlwriter.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <string_view>
#include <utility>

#ifdef __GLIBC__
#include <stdio_ext.h>
#endif

namespace {

// U+FFFD REPLACEMENT CHARACTER, in UTF-8.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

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
// `context` replaced. A string that needs nothing replaced is passed straight
// through, uncopied; otherwise the result is built in `scratch`, which keeps
// its size from call to call and so seldom allocates.
const char* escape(const std::string& s, Context context, std::string& scratch) {
    const char* p = s.c_str();
    std::size_t length = 1;
    std::string_view r = nextReplacement(p, context, length);
    if (r.empty()) {
        return s.c_str();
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
            return scratch.c_str();
        }
        p += length;
        run = p;
        r = nextReplacement(p, context, length);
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
    outputFile = fopen(fileName.c_str(), "w");
    if (outputFile != nullptr) {
        // The writer owns its stream and is used by one thread: a large
        // buffer and no locking on each write.
        streamBuffer.reset(new char[kStreamBufferSize]);
        setvbuf(outputFile, streamBuffer.get(), _IOFBF, kStreamBufferSize);
#ifdef __GLIBC__
        __fsetlocking(outputFile, FSETLOCKING_BYCALLER);
#endif
        fprintf(outputFile, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
    } else {
        std::cout << "Unable to open output file";
    }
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
    fprintf(outputFile, "</%s>", openTags.top().c_str());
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
    fprintf(outputFile, ">%s</%s>", escape(sValue, kText, scratch), sTag.c_str());
}

void xmlwriter::AddAtributes(std::string sAttrName, std::string sAttrValue) {
    pendingAttributes.push_back(std::move(sAttrValue));
    pendingAttributes.push_back(std::move(sAttrName));
}

// NOLINTNEXTLINE(performance-unnecessary-value-param)
void xmlwriter::AddComment(std::string sComment) {
    if (outputFile == nullptr) {
        return;
    }
    startLine(outputFile, indentLevel);
    fprintf(outputFile, "<!--%s-->", escape(sComment, kComment, scratch));
}

bool xmlwriter::Flush() {
    if (outputFile == nullptr) {
        return false;
    }
    const bool flushed = fflush(outputFile) == 0;
    if (!flushed || ferror(outputFile) != 0) {
        std::cout << "Unable to write output file";
        return false;
    }
    return true;
}

// Writes the line break, indentation, "<" and name of a start tag, and then
// the queued attributes.
void xmlwriter::OpenStartTag(const std::string& sTag) {
    startLine(outputFile, indentLevel);
    fprintf(outputFile, "<%s", sTag.c_str());
    WriteAttributes();
}

// Writes and unqueues the queued attributes, the one queued last first.
void xmlwriter::WriteAttributes() {
    while (!pendingAttributes.empty()) {
        fprintf(outputFile, " %s=", pendingAttributes.back().c_str());
        pendingAttributes.pop_back();
        fprintf(outputFile, "\"%s\"",
                escape(pendingAttributes.back(), kAttribute, scratch));
        pendingAttributes.pop_back();
    }
}
