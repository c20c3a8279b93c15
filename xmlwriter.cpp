#include "xmlwriter.h"

#include <iostream>
#include <utility>

namespace {

// U+FFFD REPLACEMENT CHARACTER, in UTF-8.
const char* const kReplacementCharacter = "\xEF\xBF\xBD";

// Control bytes other than tab, line feed and carriage return cannot appear
// in an XML 1.0 document in any form, not even as character references.
bool isForbiddenControl(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// What a byte of element text is written as, or nullptr when it goes out
// unchanged.
const char* textReplacement(unsigned char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '\r':
        return "&#13;";
    default:
        return isForbiddenControl(c) ? kReplacementCharacter : nullptr;
    }
}

// As textReplacement, for a byte of an attribute value: the quote ends the
// value, and a parser would turn a raw tab or line feed into a space.
const char* attributeReplacement(unsigned char c) {
    switch (c) {
    case '"':
        return "&quot;";
    case '\t':
        return "&#9;";
    case '\n':
        return "&#10;";
    default:
        return textReplacement(c);
    }
}

// Returns s up to its first NUL with every byte that `replace` names replaced.
// Text that needs nothing replaced is passed straight through, uncopied;
// otherwise the result is built in `scratch`.
template <typename Replace>
const char* escape(const std::string& s, Replace replace, std::string& scratch) {
    const char* p = s.c_str();
    while (*p != '\0' && replace(static_cast<unsigned char>(*p)) == nullptr) {
        ++p;
    }
    if (*p == '\0') {
        return s.c_str();
    }
    scratch.assign(s.c_str(), p);
    for (; *p != '\0'; ++p) {
        const char* replacement = replace(static_cast<unsigned char>(*p));
        if (replacement != nullptr) {
            scratch += replacement;
        } else {
            scratch += *p;
        }
    }
    return scratch.c_str();
}

// Returns the body of a comment that stays one comment: a space goes after
// every hyphen that another hyphen follows or that ends the text, so "--"
// never appears and the closing "-->" is never reached early.
const char* commentBody(const std::string& s, std::string& scratch) {
    scratch.clear();
    for (const char* p = s.c_str(); *p != '\0'; ++p) {
        if (isForbiddenControl(static_cast<unsigned char>(*p))) {
            scratch += kReplacementCharacter;
            continue;
        }
        scratch += *p;
        if (*p == '-' && (p[1] == '-' || p[1] == '\0')) {
            scratch += ' ';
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

void xmlwriter::AddComment(std::string sComment) {
    if (outputFile == nullptr) {
        return;
    }
    startLine(outputFile, indentLevel);
    std::string scratch;
    fprintf(outputFile, "<!--%s-->", commentBody(sComment, scratch));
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
