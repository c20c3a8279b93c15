// SPDX-License-Identifier: MIT

#include "model.h"

std::string checkDocument(const std::string& path,
                          [[maybe_unused]] const ExpectedDocument& expected) {
    std::string file = readFile(path);
#ifdef XMLWRITER_TEST_PARSER
    // Without exactly one root the file is no document; its content must
    // still make one inside a wrapping element.
    const std::size_t first = expected.roots == 1 ? 0 : 1;
    if (first == 1) {
        file.insert(kDeclaration.size(), "<w>");
        file += "</w>";
    }
    const ParsedDocument doc = parseXml(file);
    if (!doc.wellFormed) {
        return "ill-formed: " + doc.error;
    }
    if (doc.elements.size() != first + expected.elements.size()) {
        return "read back wrong: element count";
    }
    for (std::size_t i = 0; i < expected.elements.size(); ++i) {
        const ExpectedElement& want = expected.elements[i];
        const ParsedElement& got = doc.elements[first + i];
        if (got.name != want.name) {
            return "read back wrong: element name";
        }
        if (got.attributes != want.attributes) {
            return "read back wrong: attributes";
        }
        if (want.leaf && got.text != want.text) {
            return "read back wrong: text";
        }
    }
    if (doc.comments != expected.comments) {
        return "read back wrong: comments";
    }
#else
    if (file.compare(0, kDeclaration.size(), kDeclaration) != 0) {
        return "no declaration at the start";
    }
#endif
    return "";
}
