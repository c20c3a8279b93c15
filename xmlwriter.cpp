#include "xmlwriter.h"

#include <iostream>
#include <utility>

namespace {

// U+FFFD REPLACEMENT CHARACTER, in UTF-8.
const char* const kReplacementCharacter = "\xEF\xBF\xBD";

// Characters that cannot appear in an XML 1.0 document in any form, not even
// as character references: the control bytes other than tab, line feed and
// carriage return, and U+FFFE and U+FFFF (EF BF BE and EF BF BF in UTF-8).
// Returns U+FFFD for such a character at p, with `length` set to its bytes,
// or nullptr.
const char* invalidCharReplacement(const char* p, std::size_t& length) {
    const auto c = static_cast<unsigned char>(p[0]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        length = 1;
        return kReplacementCharacter;
    }
    if (c == 0xEF && static_cast<unsigned char>(p[1]) == 0xBF &&
        (static_cast<unsigned char>(p[2]) & 0xFEu) == 0xBEu) {
        length = 3;
        return kReplacementCharacter;
    }
    return nullptr;
}

// What the character at p in element text is written as, with `length` set
// to the bytes it replaces, or nullptr when its byte goes out unchanged.
const char* textReplacement(const char* p, std::size_t& length) {
    length = 1;
    switch (*p) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '\r':
        return "&#13;";
    default:
        return invalidCharReplacement(p, length);
    }
}

// As textReplacement, in an attribute value: the quote ends the value, and a
// parser would turn a raw tab or line feed into a space.
const char* attributeReplacement(const char* p, std::size_t& length) {
    length = 1;
    switch (*p) {
    case '"':
        return "&quot;";
    case '\t':
        return "&#9;";
    case '\n':
        return "&#10;";
    default:
        return textReplacement(p, length);
    }
}

// As textReplacement, in a comment: a space goes after every hyphen that
// another hyphen follows or that ends the text, so "--" never appears and the
// closing "-->" is never reached early.
const char* commentReplacement(const char* p, std::size_t& length) {
    length = 1;
    if (*p == '-' && (p[1] == '-' || p[1] == '\0')) {
        return "- ";
    }
    return invalidCharReplacement(p, length);
}

// Returns s up to its first NUL with every character that `replace` names
// replaced. A string that needs nothing replaced is passed straight through,
// uncopied; otherwise the result is built in `scratch`.
template <typename Replace>
const char* escape(const std::string& s, Replace replace, std::string& scratch) {
    std::size_t length = 1;
    const char* p = s.c_str();
    while (*p != '\0' && replace(p, length) == nullptr) {
        ++p;
    }
    if (*p == '\0') {
        return s.c_str();
    }
    scratch.assign(s.c_str(), p);
    while (*p != '\0') {
        const char* replacement = replace(p, length);
        if (replacement != nullptr) {
            scratch += replacement;
            p += length;
        } else {
            scratch += *p++;
        }
    }
    return scratch.c_str();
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

void xmlwriter::CloseAlltags() {
    while (outputFile != nullptr && !openTags.empty()) {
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
    std::string scratch;
    fprintf(outputFile, ">%s</%s>", escape(sValue, textReplacement, scratch),
            sTag.c_str());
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
    std::string scratch;
    fprintf(outputFile, "<!--%s-->", escape(sComment, commentReplacement, scratch));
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
    std::string scratch;
    while (!pendingAttributes.empty()) {
        fprintf(outputFile, " %s=", pendingAttributes.back().c_str());
        pendingAttributes.pop_back();
        fprintf(outputFile, "\"%s\"",
                escape(pendingAttributes.back(), attributeReplacement, scratch));
        pendingAttributes.pop_back();
    }
}
