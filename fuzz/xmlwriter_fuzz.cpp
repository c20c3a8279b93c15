// SPDX-License-Identifier: MIT
// Drives the writer with call sequences decoded from the input and holds
// what Flush() says of each document to what a parser reads from it. Names
// are XML names, names that are not, and raw bytes; attribute names repeat
// now and then, a second root may follow the first, and strings may hold a
// NUL. Once every element is closed and there is a root, Flush() must be
// true exactly when the parser reads the document and gives back just what
// the calls asked for: each name, attribute (in the order written), text
// and comment, none cut short at a NUL with bytes after it. A document whose
// names the parser reads, with no attribute repeated, must give back each
// text, attribute value and comment exactly as the model reads it back,
// whatever else is wrong with it (see model.h for a build without a
// parser).

#include "xmlwriter.h"

#include "input.h"
#include "model.h"
#include "support.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// XML names that either reader reads, from ASCII, Latin, Cyrillic, Greek and
// CJK letters, with the characters that may only follow the start.
const char* const kNames[] = {"a",
                              "b",
                              "item",
                              "x-y.z",
                              "_u",
                              "ns:q",
                              "A1",
                              ":",
                              "a:b:c",
                              "\xC3\xA9t\xC3\xA9",
                              "\xC3\x91\x61nd\xC3\xBA",
                              "\xD0\xB8\xD0\xBC\xD1\x8F",
                              "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1",
                              "\xE5\x90\x8D\xE5\x89\x8D",
                              "x\xC2\xB7y",
                              "e\xCC\x81"};

// XML names of the fifth edition that the earlier editions lack, which
// expat refuses: "k" U+203F "z", U+10000 (expat takes no character past
// U+FFFF in a name), "a" U+200D, U+2C00, U+0218. Drawn only where the reader
// reads them.
const char* const kFifthEditionNames[] = {"k\xE2\x80\xBFz", "\xF0\x90\x80\x80",
                                          "a\xE2\x80\x8D", "\xE2\xB0\x80", "\xC8\x98"};

// What the writer writes of these, up to a NUL, is no XML name.
const char* const kNotNames[] = {"",
                                 "1st",
                                 "-a",
                                 ".a",
                                 "a b",
                                 "a ",
                                 "a>b",
                                 "a=b",
                                 "a/b",
                                 "a\"b",
                                 "a'b",
                                 "a<b",
                                 "a&b",
                                 "a;b",
                                 "a\tb",
                                 "a\nb",
                                 "a\x01",
                                 "a\x7F",
                                 "caf\xE9",
                                 "a\xC0\x80",
                                 "a\xED\xA0\x80",
                                 "a\xE2\x80",
                                 "a\xF4\x90\x80\x80",
                                 "a\xEF\xBF\xBE",
                                 "a\xEF\xBF\xBF",
                                 "\xC2\xB7\x61",
                                 "\xCC\x80\x61",
                                 "a\xC3\x97",
                                 "x=\"1\" y"};

// The few attribute names most attributes take, so that a start tag's
// attributes repeat a name now and then.
const char* const kAttributeNames[] = {"a", "b", "id"};

// What a name drawn is known to be.
enum class Kind {
    kName,    // what is written of it is an XML name
    kNotName, // what is written of it is not
    kRaw,     // raw bytes, which the parser judges
};

struct Name {
    std::string bytes;
    Kind kind;
};

// One of the table's entries, as the input chooses.
template <typename T, std::size_t N> const T& pick(FuzzInput& in, const T (&table)[N]) {
    return table[in.number<std::size_t>(0, N - 1)];
}

// The folder the documents go to, removed with what it holds when the
// process ends: in shared memory where no run's scratch folder is set, so
// that each run costs what the writer and the check cost and not what a
// disk does.
const TempDir& documents() {
    static const TempDir folder(TempDir::Outside::kMemory);
    return folder;
}

// One document: the calls made, what a parser must read back from it, and
// what the model knows of whether it is well-formed and whole.
class Document {
public:
    Document(const std::string& path, bool openable)
        : writer_(
              std::make_unique<xmlwriter>(openable ? path : path + ".missing/out.xml")),
          path_(path), opened_(openable) {}

    // Makes one call decoded from `in`; false when the input ends the document.
    bool apply(FuzzInput& in) {
        const int call = in.number(0, 15);
        const bool startsElement = call <= 2 || (call >= 6 && call <= 8);
        // Most documents end with their root; now and then a second follows.
        if (startsElement && depth_ == 0 && rootEnded_ && in.number(0, 3) != 0) {
            return false;
        }
        switch (call) {
        case 0:
        case 1:
        case 2: {
            const Name name = takeName(in);
            startElement(name, false, {});
            writer_->Createtag(name.bytes);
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
            const Name name = takeName(in);
            const std::string text = takeData(in);
            startElement(name, true, text);
            writer_->CreateChild(name.bytes, text);
            rootEnded_ = rootEnded_ || depth_ == 0;
            break;
        }
        case 9:
        case 10:
        case 11: {
            Name name = takeAttributeName(in);
            std::string value = takeData(in);
            writer_->AddAtributes(name.bytes, value);
            pending_.push_back({std::move(name), std::move(value)});
            break;
        }
        case 12:
        case 13: {
            const std::string text = takeData(in);
            expected_.comments.push_back(readBackByTheRules(text, In::kComment));
            lost_ = lost_ || losesBytes(text);
            writer_->AddComment(text);
            break;
        }
        case 14:
            flushInTheMiddle();
            break;
        default:
            return false;
        }
        return true;
    }

    void closeAll() {
        rootEnded_ = rootEnded_ || depth_ > 0;
        depth_ = 0;
        writer_->CloseAlltags();
    }

    // Asks Flush() once every element is closed, destroys the writer and
    // holds the answer, and the file it left, to what the parser reads.
    void finish() {
        const bool closed = depth_ == 0;
        const bool flushed = closed && writer_->Flush();
        writer_.reset();
        if (!opened_) {
            if (flushed) {
                fail("Flush() is true for a writer whose file did not open", "");
            }
            return;
        }
        if (!closed) {
            return;
        }
        const std::string file = readFile(path_);
        if (flushed && failedInTheMiddle_) {
            fail("Flush() is true after it was false in the middle of the document",
                 file);
        }
        // Names that the parser reads, each attribute once: whatever else is
        // wrong, the texts, values and comments must read back as the model
        // reads them, inside a wrapping element where there is no one root.
        const bool readable = !notNames_ && !raw_ && !repeats_;
        if (expected_.roots != 1 && readable) {
            const std::string wrong = checkDocument(file, expected_);
            if (!wrong.empty()) {
                fail(wrong, file);
            }
        }
        // Without a root the document is not done yet: it cannot be judged.
        if (expected_.roots == 0) {
            return;
        }
        if constexpr (!kModelReadsDocuments) {
            if (!raw_ && flushed == bad()) {
                fail(verdicts(flushed, "not asked: no parser in this build"), file);
            }
        } else {
            judge(flushed, file, readable);
        }
    }

private:
    // Holds Flush()'s answer, `flushed`, to what the parser reads from the
    // document `file`.
    void judge(bool flushed, const std::string& file, bool readable) const {
        const Reading reading = readAsItStands(file, expected_);
        if (readable && expected_.roots == 1 && !reading.readsBack) {
            fail(reading.why, file);
        }
        const bool asked = reading.readsBack && !lost_;
        const std::string parser =
            std::string(readerName()) + " says " + (asked ? "as asked" : "not as asked") +
            (reading.readsBack ? (lost_ ? " (bytes lost after a NUL)" : "")
                               : " (" + reading.why + ")");
        // A reader of the earlier editions refuses some names that the
        // fifth edition, and so the writer, takes.
        if (flushed != asked && !(flushed && readerMayRefuse_)) {
            fail(verdicts(flushed, parser), file);
        }
        if (!raw_ && asked == bad()) {
            fail("the model and the parser disagree: " + verdicts(flushed, parser), file);
        }
    }

    // Valid names mostly, names that are not and raw bytes now and then;
    // at times followed by a NUL, then more bytes or only NULs.
    Name takeName(FuzzInput& in) {
        const std::size_t valid =
            std::size(kNames) +
            (kParserReadsFifthEditionNames ? std::size(kFifthEditionNames) : 0);
        Name name;
        const int kind = in.number(0, 15);
        if (kind <= 10) {
            const std::size_t i = in.number<std::size_t>(0, valid - 1);
            name = {i < std::size(kNames) ? kNames[i]
                                          : kFifthEditionNames[i - std::size(kNames)],
                    Kind::kName};
        } else if (kind <= 13) {
            name = {pick(in, kNotNames), Kind::kNotName};
        } else {
            name = {in.string(16), Kind::kRaw};
        }
        if (in.number(0, 15) == 0) {
            name.bytes += '\0';
            if (in.number(0, 1) == 0) {
                name.bytes += in.string(4);
            } else {
                name.bytes.append(in.number<std::size_t>(0, 3), '\0');
            }
        }
        return name;
    }

    Name takeAttributeName(FuzzInput& in) {
        if (in.number(0, 1) == 0) {
            return {pick(in, kAttributeNames), Kind::kName};
        }
        return takeName(in);
    }

    // Raw bytes, or a run of pieces that need escaping or can break a
    // document, at times repeated into a long string or padded with NULs.
    static std::string takeData(FuzzInput& in) {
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
                s += pick(in, kPieces);
            }
        }
        switch (in.number(0, 15)) {
        case 0:
            // Many times over, so that long strings are scanned a block at a
            // time and measured before they are escaped.
            s = repeat(s, in.number(2, 1000));
            break;
        case 1:
            // NULs to the end lose nothing.
            s.append(in.number<std::size_t>(1, 4), '\0');
            break;
        default:
            break;
        }
        return s;
    }

    // Notes what is written of a name: what the model knows of it, and
    // whether bytes after a NUL are lost.
    void noteName(const Name& name) {
        lost_ = lost_ || losesBytes(name.bytes);
        if (name.kind == Kind::kNotName) {
            notNames_ = true;
        } else if (name.kind == Kind::kRaw) {
            raw_ = true;
            if (!kParserReadsFifthEditionNames) {
                for (const char c : writtenBytes(name.bytes)) {
                    readerMayRefuse_ =
                        readerMayRefuse_ || static_cast<unsigned char>(c) >= 0x80;
                }
            }
        }
    }

    void startElement(const Name& name, bool leaf, const std::string& text) {
        noteName(name);
        if (leaf) {
            lost_ = lost_ || losesBytes(text);
        }
        ExpectedElement e{writtenBytes(name.bytes),
                          {},
                          leaf,
                          leaf ? readBackByTheRules(text, In::kText) : ""};
        // Written the one queued last first.
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
            noteName(it->name);
            lost_ = lost_ || losesBytes(it->value);
            std::string written = writtenBytes(it->name.bytes);
            for (const auto& before : e.attributes) {
                repeats_ = repeats_ || before.first == written;
            }
            e.attributes.emplace_back(std::move(written),
                                      readBackByTheRules(it->value, In::kAttribute));
        }
        pending_.clear();
        if (depth_ == 0) {
            secondRoot_ = secondRoot_ || rootEnded_;
            ++expected_.roots;
        }
        expected_.elements.push_back(std::move(e));
    }

    void closeOne() {
        if (depth_ > 0) {
            --depth_;
            rootEnded_ = rootEnded_ || depth_ == 0;
        }
    }

    // What the model knows makes the document ill-formed or not whole.
    bool bad() const { return notNames_ || repeats_ || secondRoot_ || lost_; }

    // A Flush() before the document is done says whether it already went
    // wrong: false once it has, true while it has not. A writer without
    // file says false.
    void flushInTheMiddle() {
        const bool flushed = writer_->Flush();
        failedInTheMiddle_ = failedInTheMiddle_ || !flushed;
        if (opened_ && (bad() ? flushed : !raw_ && !flushed)) {
            fail(verdicts(flushed, "not asked: the document is not done"),
                 readFile(path_));
        }
        if (!opened_ && flushed) {
            fail("Flush() is true for a writer whose file did not open", "");
        }
    }

    std::string verdicts(bool flushed, const std::string& parser) const {
        std::string model;
        const auto because = [&model](bool why, const char* what) {
            if (why) {
                model += model.empty() ? " says not: " : ", ";
                model += what;
            }
        };
        because(notNames_, "a name that is no XML name");
        because(repeats_, "a repeated attribute");
        because(secondRoot_, "a second root");
        because(lost_, "bytes lost after a NUL");
        if (model.empty()) {
            model = raw_ ? " cannot tell (raw names)" : " says fine";
        }
        return std::string("Flush() says ") + (flushed ? "true" : "false") + "; " +
               parser + "; the model" + model;
    }

    // Stops the run with what is wrong and the document. The input makes the
    // document again, and a process stopped runs no destructors: the folder
    // goes now.
    [[noreturn]] static void fail(const std::string& wrong, const std::string& file) {
        std::cerr << wrong << "\n";
        if (!file.empty()) {
            std::cerr << "the document:\n" << printable(file) << "\n";
        }
        documents().remove();
        std::abort();
    }

    struct Queued {
        Name name;
        std::string value;
    };

    std::unique_ptr<xmlwriter> writer_;
    std::string path_;
    bool opened_;
    int depth_ = 0;
    bool rootEnded_ = false; // the first root is whole
    bool notNames_ = false;  // a name written is known to be no XML name
    bool raw_ = false;       // a name written is raw bytes
    bool readerMayRefuse_ =
        false;                // ... outside ASCII, which an earlier edition may refuse
    bool repeats_ = false;    // a start tag repeats an attribute's name
    bool secondRoot_ = false; // an element follows the first root at the top level
    bool lost_ = false;       // a string written lost bytes after a NUL
    bool failedInTheMiddle_ = false; // a Flush() before the end was false
    std::vector<Queued> pending_;    // in queued order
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
