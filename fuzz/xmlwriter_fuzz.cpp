// SPDX-License-Identifier: MIT
// Drives the writer with call sequences decoded from the input and checks,
// with expat, that a document built from valid names and closed properly is
// well-formed, whatever bytes its texts, attribute values and comments hold,
// and gives back each exactly as the model reads it back (see model.h for a
// build without expat).

#include "xmlwriter.h"

#include "input.h"
#include "model.h"
#include "support.h"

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

// The folder the documents go to, removed with what it holds when the
// process ends: in shared memory where no run's scratch folder is set, so
// that each run costs what the writer and the check cost and not what a
// disk does.
const TempDir& documents() {
    static const TempDir folder(TempDir::Outside::kMemory);
    return folder;
}

// One document: the calls made and what a parser must read back from it.
class Document {
public:
    Document(const std::string& path, bool openable)
        : writer_(
              std::make_unique<xmlwriter>(openable ? path : path + ".missing/out.xml")),
          path_(path), checkable_(openable) {}

    // Makes one call decoded from `in`; false when the input ends the document.
    bool apply(FuzzInput& in) {
        switch (in.number(0, 15)) {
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
            pending_.emplace_back(writtenBytes(name), value);
            writer_->AddAtributes(name, value);
            break;
        }
        case 12:
        case 13: {
            const std::string text = takeData(in);
            expected_.comments.push_back(readBackByTheRules(text, In::kComment));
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
        const std::string wrong = checkDocument(path_, expected_);
        if (!wrong.empty()) {
            // The input makes the document again, and a process stopped
            // runs no destructors: the folder goes now.
            std::cerr << wrong << "\n";
            documents().remove();
            std::abort();
        }
    }

private:
    std::string takeName(FuzzInput& in) {
        if (in.number(0, 7) != 0) {
            return kValidNames[in.number<std::size_t>(0, std::size(kValidNames) - 1)];
        }
        checkable_ = false;
        return in.string(16);
    }

    // Raw bytes, or a run of pieces that need escaping or can break a
    // document, at times repeated into a long string.
    std::string takeData(FuzzInput& in) {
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
        if (in.number(0, 3) == 0) {
            s = in.string(64);
        } else {
            for (std::size_t n = in.number(0, 8); n > 0; --n) {
                s += kPieces[in.number<std::size_t>(0, std::size(kPieces) - 1)];
            }
        }
        // Now and then many times over, so that long strings are scanned a
        // block at a time and measured before they are escaped.
        if (in.number(0, 15) == 0) {
            s = repeat(s, in.number(2, 1000));
        }
        return s;
    }

    void startElement(const std::string& name, bool leaf, const std::string& text) {
        ExpectedElement e{
            writtenBytes(name), {}, leaf, readBackByTheRules(text, In::kText)};
        std::set<std::string> seen;
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
            if (!seen.insert(it->first).second) {
                checkable_ = false;
            }
            e.attributes.emplace_back(it->first,
                                      readBackByTheRules(it->second, In::kAttribute));
        }
        pending_.clear();
        if (depth_ == 0) {
            ++expected_.roots;
        }
        expected_.elements.push_back(std::move(e));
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
    Attributes pending_; // queued, in queued order
    ExpectedDocument expected_;
};

} // namespace

// The writer's messages on standard output are dropped: a stream without a
// buffer writes nothing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::cout.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = documents().file("out.xml");

    FuzzInput in(data, size);
    // Several documents in turn, each from construction to destruction; one
    // in sixteen cannot open its file.
    while (in.remaining() > 0) {
        Document doc(path, in.number(0, 15) != 0);
        std::size_t calls = in.number<std::size_t>(0, 64);
        while (calls-- > 0 && in.remaining() > 0 && doc.apply(in)) {
        }
        if (in.number(0, 3) != 0) { // or destroy it with elements open
            doc.closeAll();
        }
        doc.finish();
    }
    return 0;
}
