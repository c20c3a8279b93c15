// SPDX-License-Identifier: MIT
// Drives the writer with call sequences decoded from the input and checks,
// with expat, that a document built from valid names and closed properly is
// well-formed and gives back every text, attribute value and comment exactly.

#include "xmlwriter.h"

#include "support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kValidNames[] = {
    "a", "b", "item", "x-y.z", "_u", "ns:q", "\xC3\xA9t\xC3\xA9"};

// The written part of a string: up to its first NUL.
std::string written(const std::string& s) { return s.substr(0, s.find('\0')); }

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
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

// What a parser reads back from a text or an attribute value: characters
// XML cannot hold turn into U+FFFD.
std::string readBack(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            out += kReplacementCharacter;
        } else if (s.compare(i, 3, "\xEF\xBF\xBE") == 0 ||
                   s.compare(i, 3, "\xEF\xBF\xBF") == 0) { // U+FFFE and U+FFFF
            out += kReplacementCharacter;
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// What a parser reads back from a comment: the writer puts a space in front
// of a comment that starts with ">" or "->" and after each hyphen that
// another hyphen follows or that ends it, and the parser reads CR LF and CR
// as LF.
std::string expectedComment(const std::string& s) {
    const std::string text = readBack(written(s));
    std::string out =
        text.compare(0, 1, ">") == 0 || text.compare(0, 2, "->") == 0 ? " " : "";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            continue;
        }
        out += text[i];
        if (text[i] == '-' && (i + 1 == text.size() || text[i + 1] == '-')) {
            out += ' ';
        }
    }
    return out;
}

struct ExpectedElement {
    std::string name;
    Attributes attributes; // as written
    bool leaf = false;
    std::string text;
};

// One document: the calls made and what a parser must read back from it.
class Document {
public:
    Document(const std::string& path, bool openable)
        : writer_(
              std::make_unique<xmlwriter>(openable ? path : path + ".missing/out.xml")),
          path_(path), checkable_(openable) {}

    // Makes one call decoded from `in`; false when the input ends the document.
    bool apply(FuzzedDataProvider& in) {
        switch (in.ConsumeIntegralInRange(0, 15)) {
        case 0:
        case 1:
        case 2: {
            const std::string name = takeName(in);
            startElement(name, false, {});
            writer_->Createtag(name);
            ++depth_;
            break;
        }
        case 3:
        case 4:
            closeOne();
            writer_->CloseLasttag();
            break;
        case 5:
            closeAll();
            break;
        case 6:
        case 7:
        case 8: {
            const std::string name = takeName(in);
            const std::string text = takeData(in);
            startElement(name, true, text);
            writer_->CreateChild(name, text);
            break;
        }
        case 9:
        case 10:
        case 11: {
            const std::string name = takeName(in);
            const std::string value = takeData(in);
            pending_.emplace_back(written(name), value);
            writer_->AddAtributes(name, value);
            break;
        }
        case 12:
        case 13: {
            const std::string text = takeData(in);
            comments_.push_back(expectedComment(text));
            writer_->AddComment(text);
            break;
        }
        case 14:
            writer_->Flush();
            break;
        default:
            return false;
        }
        return true;
    }

    void closeAll() {
        depth_ = 0;
        writer_->CloseAlltags();
    }

    // Destroys the writer and checks the file it left.
    void finish() {
        writer_.reset();
        if (!checkable_ || depth_ != 0) {
            return;
        }
        // Without exactly one root the file is no document; its content must
        // still make one inside a wrapping element.
        std::string file = readFile(path_);
        const std::size_t first = roots_ == 1 ? 0 : 1;
        if (first == 1) {
            file.insert(kDeclaration.size(), "<w>");
            file += "</w>";
        }
        const ParsedDocument doc = parseXml(file);
        if (!doc.wellFormed) {
            std::cerr << "ill-formed: " << doc.error << "\n";
            std::abort();
        }
        require(doc.elements.size() == first + elements_.size(), "element count");
        for (std::size_t i = 0; i < elements_.size(); ++i) {
            const ExpectedElement& want = elements_[i];
            const ParsedElement& got = doc.elements[first + i];
            require(got.name == want.name, "element name");
            require(got.attributes == want.attributes, "attributes");
            require(!want.leaf || got.text == want.text, "text");
        }
        require(doc.comments == comments_, "comments");
    }

private:
    static void require(bool ok, const char* what) {
        if (!ok) {
            std::cerr << "read back wrong: " << what << "\n";
            std::abort();
        }
    }

    std::string takeName(FuzzedDataProvider& in) {
        if (in.ConsumeIntegralInRange(0, 7) != 0) {
            return kValidNames[in.ConsumeIntegralInRange<std::size_t>(
                0, std::size(kValidNames) - 1)];
        }
        checkable_ = false;
        return in.ConsumeRandomLengthString(16);
    }

    // Raw bytes, or a run of pieces that need escaping or can break a
    // document, at times repeated into a long string.
    std::string takeData(FuzzedDataProvider& in) {
        static const std::string kPieces[] = {"<",
                                              ">",
                                              "&",
                                              "\"",
                                              "'",
                                              "]]>",
                                              "%n",
                                              "%s",
                                              "--",
                                              "-",
                                              "->",
                                              "\t",
                                              "\r",
                                              "\n",
                                              "\x01",
                                              "\x1f",
                                              "\xEF\xBF\xBE",
                                              "\xC3\xA9",
                                              "\xF0\x9F\x98\x80",
                                              "text",
                                              "&amp;",
                                              std::string(1, '\0')};
        std::string s;
        if (in.ConsumeIntegralInRange(0, 3) == 0) {
            s = in.ConsumeRandomLengthString(64);
        } else {
            for (std::size_t n = in.ConsumeIntegralInRange(0, 8); n > 0; --n) {
                s += kPieces[in.ConsumeIntegralInRange<std::size_t>(
                    0, std::size(kPieces) - 1)];
            }
        }
        // Now and then many times over, so that long strings are scanned a
        // block at a time and measured before they are escaped.
        if (in.ConsumeIntegralInRange(0, 15) == 0) {
            s = repeat(s, in.ConsumeIntegralInRange(2, 1000));
        }
        if (!isValidUtf8(written(s))) {
            checkable_ = false;
        }
        return s;
    }

    void startElement(const std::string& name, bool leaf, const std::string& text) {
        ExpectedElement e{written(name), {}, leaf, readBack(written(text))};
        std::set<std::string> seen;
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
            if (!seen.insert(it->first).second) {
                checkable_ = false;
            }
            e.attributes.emplace_back(it->first, readBack(written(it->second)));
        }
        pending_.clear();
        if (depth_ == 0) {
            ++roots_;
        }
        elements_.push_back(std::move(e));
    }

    void closeOne() {
        if (depth_ > 0) {
            --depth_;
        }
    }

    std::unique_ptr<xmlwriter> writer_;
    std::string path_;
    bool checkable_;
    int depth_ = 0;
    int roots_ = 0;
    Attributes pending_; // queued, in queued order
    std::vector<ExpectedElement> elements_;
    std::vector<std::string> comments_;
};

} // namespace

// The writer's messages on standard output are dropped: a stream without a
// buffer writes nothing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::cout.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TempDir dir;
    static const std::string path = dir.file("out.xml");

    FuzzedDataProvider in(data, size);
    // Several documents in turn, each from construction to destruction; one
    // in sixteen cannot open its file.
    while (in.remaining_bytes() > 0) {
        Document doc(path, in.ConsumeIntegralInRange(0, 15) != 0);
        std::size_t calls = in.ConsumeIntegralInRange<std::size_t>(0, 64);
        while (calls-- > 0 && in.remaining_bytes() > 0 && doc.apply(in)) {
        }
        if (in.ConsumeIntegralInRange(0, 3) != 0) { // or destroy it with elements open
            doc.closeAll();
        }
        doc.finish();
    }
    return 0;
}
