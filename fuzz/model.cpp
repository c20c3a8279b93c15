// SPDX-License-Identifier: MIT

#include "model.h"

#include <cstdio>

namespace {

#ifdef XMLWRITER_TEST_PARSER
// What differs between what the parser read, `doc`, and `expected`, which
// stands in it from element `first` on; nothing where they match.
std::string readBackWrong(const ParsedDocument& doc, const ExpectedDocument& expected,
                          std::size_t first) {
    if (doc.elements.size() != first + expected.elements.size()) {
        return "read back wrong: element count";
    }
    // The count check above keeps first + i inside doc.elements; without it a document with too
    // few elements would be indexed past its end.
    for (std::size_t i = 0; i < expected.elements.size(); ++i) {
        const ExpectedElement& want = expected.elements[i];
        const ParsedElement& got = doc.elements[first + i];
        if (got.name != want.name) {
            return "read back wrong: the name of element " + std::to_string(i);
        }
        if (got.attributes != want.attributes) {
            return "read back wrong: the attributes of element " + std::to_string(i);
        }
        // Only a leaf's text is compared: for other elements the model holds no text of its own to
        // hold the parser's against.
        if (want.leaf && got.text != want.text) {
            return "read back wrong: the text of element " + std::to_string(i);
        }
    }
    if (doc.comments != expected.comments) {
        return "read back wrong: comments";
    }
    return "";
}
#endif

} // namespace

std::string checkDocument(const std::string& file,
                          [[maybe_unused]] const ExpectedDocument& expected) {
#ifdef XMLWRITER_TEST_PARSER
    // With one root the file is parsed as it is. Otherwise the wrapper is element 0 and the
    // expected ones start at 1: roots a and b read back as w, a, b, so 3 elements match 1 + 2.
    const std::size_t first = expected.roots == 1 ? 0 : 1;
    std::string wrapped;
    if (first == 1) {
        wrapped = file;
        // The wrapper opens after the declaration, as XML allows a declaration only at the very
        // start.
        wrapped.insert(kDeclaration.size(), "<w>");
        wrapped += "</w>";
    }
    const ParsedDocument doc = parseXml(first == 1 ? wrapped : file);
    if (!doc.wellFormed) {
        return "ill-formed: " + doc.error;
    }
    return readBackWrong(doc, expected, first);
#else
    // A file shorter than the declaration compares unequal too, so an empty one is reported here.
    if (file.compare(0, kDeclaration.size(), kDeclaration) != 0) {
        return "no declaration at the start";
    }
    return "";
#endif
}

Reading readAsItStands([[maybe_unused]] const std::string& file,
                       [[maybe_unused]] const ExpectedDocument& expected) {
    Reading reading;
#ifdef XMLWRITER_TEST_PARSER
    const ParsedDocument doc = parseXml(file);
    // No wrapper here, so a second root makes the document ill-formed. An empty `why` means
    // success.
    reading.why =
        doc.wellFormed ? readBackWrong(doc, expected, 0) : "ill-formed: " + doc.error;
    reading.readsBack = reading.why.empty();
#else
    reading.why = "no parser in this build";
#endif
    return reading;
}

const char* readerName() {
#ifdef XMLWRITER_TEST_PARSER
    return parserName();
#else
    return "no parser";
#endif
}

bool losesBytes(const std::string& s) {
    const std::size_t nul = s.find('\0');
    // "a\0\0" loses nothing, "a\0b" loses the b.
    return nul != std::string::npos &&
           s.find_first_not_of('\0', nul) != std::string::npos;
}

std::string printable(const std::string& bytes, std::size_t most) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // A backslash is escaped as well, so that one in the output always starts an escape.
        if ((c >= 0x20 && c < 0x7F && c != '\\') || c == '\n' || c == '\t') {
            out += static_cast<char>(c);
        } else {
            // Backslash, x, two digits and the closing NUL.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    // `most` counts input bytes, so the escaped text can be up to four times as long.
    if (bytes.size() > most) {
        out += "... (" + std::to_string(bytes.size()) + " bytes)";
    }
    return out;
}
