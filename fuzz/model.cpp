// SPDX-License-Identifier: MIT

#include "model.h"

#include <cstdint>

bool isValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t length;
        std::uint32_t point;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            point = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            point = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            point = c & 0x07u;
        } else {
            return false;
        }
        if (i + length > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            point = (point << 6) | (next & 0x3Fu);
        }
        const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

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
