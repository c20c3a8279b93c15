// SPDX-License-Identifier: MIT

#include "xmlwriter.h"

#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct HostileCase {
    std::string input;
    std::string data;    // what a parser reads back from a text or a value
    std::string comment; // what a parser reads back from a comment
    // Bytes other than NUL follow its first NUL: the writer writes it up to
    // the NUL, and Flush() says that the document lacks the rest.
    bool losesBytes = false;
};

// Every string goes in as an attribute value, a comment and a text; the
// document must stay well-formed and give the data back unchanged, and
// Flush() must say whether that is all of it.
TEST(RoundTrip, HostileDataComesBackUnchanged) {
    const HostileCase cases[] = {
        {"<tag attr=\"x\">&amp;</tag>", "<tag attr=\"x\">&amp;</tag>",
         "<tag attr=\"x\">&amp;</tag>"},
        {"'single' \"double\" & <", "'single' \"double\" & <", "'single' \"double\" & <"},
        {"]]> <![CDATA[x]]>", "]]> <![CDATA[x]]>", "]]> <![CDATA[x]]>"},
        {"%n%s%d%%", "%n%s%d%%", "%n%s%d%%"},
        {"--> <!-- -- -", "--> <!-- -- -", "- -> <!- - - - - "},
        {"tab\tlf\ncr\rcrlf\r\n", "tab\tlf\ncr\rcrlf\r\n", "tab\tlf\ncr\ncrlf\n"},
        {"\x01\x02\x08\x0b\x0c\x0e\x1f\x7f", repeat(kReplacementCharacter, 7) + "\x7f",
         repeat(kReplacementCharacter, 7) + "\x7f"},
        {"Gr\xC3\xBC\xC3\x9F\x65 \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC "
         "\xF0\x9F\x98\x80",
         "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC "
         "\xF0\x9F\x98\x80",
         "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC "
         "\xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBE \xEF\xBF\xBF", kReplacementCharacter + " " + kReplacementCharacter,
         kReplacementCharacter + " " + kReplacementCharacter},
        {"caf\xE9 \xC0\x80 \xED\xA0\x80-",
         "caf" + kReplacementCharacter + " " + repeat(kReplacementCharacter, 2) + " " +
             repeat(kReplacementCharacter, 3) + "-",
         "caf" + kReplacementCharacter + " " + repeat(kReplacementCharacter, 2) + " " +
             repeat(kReplacementCharacter, 3) + "- "},
        {"before\0<after>"s, "before", "before", true},
        {"padded\0\0"s, "padded", "padded"},
        {"", "", ""},
        {"-", "-", "- "},
        {">x", ">x", " >x"},
        {"->" + std::string(2000, 'y'), "->" + std::string(2000, 'y'),
         " ->" + std::string(2000, 'y')},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE("input: " + c.input);
        TempDir dir;
        const std::string path = dir.file("out.xml");
        {
            // Without the message of a Flush() that is false.
            const CaptureStdout quiet;
            xmlwriter xml(path);
            xml.AddAtributes("second", c.input);
            xml.AddAtributes("first", c.input);
            xml.Createtag("root");
            xml.AddComment(c.input);
            xml.CreateChild("text", c.input);
            xml.CloseAlltags();
            EXPECT_EQ(xml.Flush(), !c.losesBytes);
        }
        const ParsedDocument doc = parseXml(readFile(path));
        ASSERT_TRUE(doc.wellFormed) << doc.error;
        ASSERT_EQ(doc.elements.size(), 2u);
        const ParsedElement& root = doc.elements[0];
        ASSERT_EQ(root.attributes.size(), 2u);
        EXPECT_EQ(root.attributes[0].first, "first");
        EXPECT_EQ(root.attributes[0].second, c.data);
        EXPECT_EQ(root.attributes[1].first, "second");
        EXPECT_EQ(root.attributes[1].second, c.data);
        ASSERT_EQ(doc.comments.size(), 1u);
        EXPECT_EQ(doc.comments[0], c.comment);
        EXPECT_EQ(doc.elements[1].name, "text");
        EXPECT_EQ(doc.elements[1].text, c.data);
    }
}

// Strings of arbitrary bytes, short and long enough for the block scan, each
// as an attribute value, a comment and a text of one document: whatever
// they hold, the parser reads the document and gives back what the model reads
// back from each.
TEST(RoundTrip, ArbitraryBytesComeBackAsTheModelReadsThem) {
    std::mt19937 random(33);
    std::vector<std::string> strings;
    for (int i = 0; i < 300; ++i) {
        std::string s(random() % (i < 150 ? 20 : 400), '\0');
        for (char& c : s) {
            // Mostly bytes of 80-FF, where sequences form and break.
            c = static_cast<char>(random() % 4 == 0 ? 1 + random() % 255
                                                    : 0x80 + random() % 128);
        }
        strings.push_back(s);
    }
    TempDir dir;
    const std::string path = dir.file("out.xml");
    {
        xmlwriter xml(path);
        xml.Createtag("root");
        for (const std::string& s : strings) {
            xml.AddAtributes("v", s);
            xml.AddComment(s);
            xml.CreateChild("t", s);
        }
        xml.CloseAlltags();
        ASSERT_TRUE(xml.Flush());
    }
    const ParsedDocument doc = parseXml(readFile(path));
    ASSERT_TRUE(doc.wellFormed) << doc.error;
    ASSERT_EQ(doc.elements.size(), strings.size() + 1);
    ASSERT_EQ(doc.comments.size(), strings.size());
    for (std::size_t i = 0; i < strings.size(); ++i) {
        SCOPED_TRACE(::testing::PrintToString(strings[i]));
        const ParsedElement& e = doc.elements[i + 1];
        EXPECT_EQ(e.attributes,
                  (Attributes{{"v", readBackByTheRules(strings[i], In::kAttribute)}}));
        EXPECT_EQ(e.text, readBackByTheRules(strings[i], In::kText));
        EXPECT_EQ(doc.comments[i], readBackByTheRules(strings[i], In::kComment));
    }
}

// Keys that a program may pass for names, as they come in its data: the
// names of fields, columns, map keys and JSON keys. Most are identifiers...
const std::string kIdentifiers[] = {"id",
                                    "user_id",
                                    "firstName",
                                    "e-mail",
                                    "x.y",
                                    "_private",
                                    "ns:q",
                                    "xml:lang",
                                    "Item2",
                                    "caf\xC3\xA9",
                                    "stra\xC3\x9F\x65",
                                    "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87",
                                    "\xE5\x90\x8D\xE5\x89\x8D",
                                    "x\xC2\xB7y"};
// ... others are not, or not whole: spaces, markup, a leading digit,
// hyphen or full stop, Latin-1, a non-character, a leading middle dot, a
// leading combining mark (the rest of "u" U+0308 "ber", a decomposed
// "\xC3\xBC" "ber" cut after its "u"), a NUL with more after it.
const std::string kOtherKeys[] = {"First Name",
                                  "trailing ",
                                  "a>b",
                                  "a=b",
                                  "a/b",
                                  "",
                                  "1st",
                                  "-flag",
                                  ".hidden",
                                  "@type",
                                  "$ref",
                                  "#text",
                                  "say \"hi\"",
                                  "it's",
                                  "tab\tkey",
                                  "caf\xE9",
                                  "a\xEF\xBF\xBF",
                                  "\xC2\xB7x",
                                  "\xCC\x88\x62\x65r",
                                  "id\0"s,
                                  "id\0x"s};
// Keys that are names of XML 1.0's fifth edition and not of the earlier
// ones, which expat holds to: "k" U+203F "z", "price" U+20AC, and U+1F600
// (expat takes no character past U+FFFF in a name). Drawn only where the
// reader reads them.
const std::string kFifthEditionKeys[] = {"k\xE2\x80\xBFz", "price\xE2\x82\xAC",
                                         "\xF0\x9F\x98\x80"};
// The values and texts; now and then one that is cut at a NUL.
const std::string kData[] = {"",          "42",         "Ann & Bo", "a < b > c",
                             "\"q\" 'q'", "]]>",        "-- x -",   "line\nbreak\r\n",
                             "caf\xE9",   "padded\0\0"s};

// One random document's calls, what they ask a parser to read back, and
// what they are shown as when it does not.
class RandomDocument {
public:
    RandomDocument(std::mt19937& random, xmlwriter& xml) : random_(random), xml_(xml) {}

    void write() {
        addAttributes(3);
        if (pick(8) == 0) {
            leaf();
        } else {
            open();
            for (std::size_t steps = pick(7); steps > 0; --steps) {
                body();
            }
        }
        closeAll();
        // Now and then a second root, which no document may have.
        if (pick(6) == 0) {
            addAttributes(1);
            pick(2) == 0 ? leaf() : open();
            closeAll();
        }
    }

    // Whether what the parser read of the document is just what the calls
    // asked for; and if not, why.
    std::string readBackWrong(const ParsedDocument& doc) const {
        if (!doc.wellFormed) {
            return "ill-formed: " + doc.error;
        }
        if (doc.elements.size() != elements_.size()) {
            return "another number of elements";
        }
        for (std::size_t i = 0; i < elements_.size(); ++i) {
            const Element& want = elements_[i];
            const ParsedElement& got = doc.elements[i];
            if (got.name != want.name || got.attributes != want.attributes ||
                (want.leaf && got.text != want.text)) {
                return "element " + std::to_string(i).append(" differs");
            }
        }
        return doc.comments == comments_ ? "" : "the comments differ";
    }

    // The names written, up to their NULs: those of the elements and of the
    // attributes written onto their start tags.
    const std::vector<std::string>& namesWritten() const { return names_; }
    // Whether a string written lost bytes after its NUL.
    bool lost() const { return lost_; }
    const std::string& calls() const { return calls_; }

private:
    struct Element {
        std::string name;
        Attributes attributes;
        bool leaf;
        std::string text;
    };

    std::size_t pick(std::size_t n) { return random_() % n; }

    template <std::size_t N> const std::string& from(const std::string (&table)[N]) {
        return table[pick(N)];
    }

    std::string name() {
        const std::size_t kind = pick(8);
        if (kind == 0) {
            return from(kOtherKeys);
        }
        if (kind == 1 && kParserReadsFifthEditionNames) {
            return from(kFifthEditionKeys);
        }
        return from(kIdentifiers);
    }

    // A few attribute names take most attributes, so that a start tag
    // repeats one now and then ("id" and "id\0" are written the same).
    std::string attributeName() {
        static const std::string kCommon[] = {"id", "type", "id\0"s};
        return pick(2) == 0 ? from(kCommon) : name();
    }

    std::string data() { return pick(32) == 0 ? "cut\0off"s : from(kData); }

    void note(const std::string& s) {
        lost_ = lost_ || s.find_first_not_of('\0', s.find('\0')) != std::string::npos;
    }

    void addAttributes(std::size_t most) {
        for (std::size_t n = pick(most + 1); n > 0; --n) {
            const std::string attribute = attributeName();
            const std::string value = data();
            call("AddAtributes", {attribute, value});
            xml_.AddAtributes(attribute, value);
            pending_.emplace_back(attribute, value);
        }
    }

    // The element that the next start tag makes, with the queued
    // attributes, the one queued last first.
    void startElement(const std::string& name, bool leaf, const std::string& text) {
        Element e{writtenBytes(name), {}, leaf, readBackByTheRules(text, In::kText)};
        note(name);
        names_.push_back(e.name);
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
            note(it->first);
            note(it->second);
            names_.push_back(writtenBytes(it->first));
            e.attributes.emplace_back(writtenBytes(it->first),
                                      readBackByTheRules(it->second, In::kAttribute));
        }
        pending_.clear();
        elements_.push_back(std::move(e));
    }

    void open() {
        const std::string element = name();
        call("Createtag", {element});
        startElement(element, false, "");
        xml_.Createtag(element);
        ++depth_;
    }

    void leaf() {
        const std::string element = name();
        const std::string text = data();
        note(text);
        call("CreateChild", {element, text});
        startElement(element, true, text);
        xml_.CreateChild(element, text);
    }

    void closeAll() {
        call("CloseAlltags");
        xml_.CloseAlltags();
        depth_ = 0;
    }

    // What goes inside the root: elements, attributes, comments and ends.
    void body() {
        switch (pick(6)) {
        case 0:
            open();
            break;
        case 1:
            if (depth_ > 1) {
                call("CloseLasttag");
                xml_.CloseLasttag();
                --depth_;
            }
            break;
        case 2:
        case 3:
            addAttributes(2);
            leaf();
            break;
        case 4:
            addAttributes(1);
            break;
        default: {
            const std::string text = data();
            note(text);
            call("AddComment", {text});
            comments_.push_back(readBackByTheRules(text, In::kComment));
            xml_.AddComment(text);
            break;
        }
        }
    }

    void call(const char* function, std::initializer_list<std::string> strings = {}) {
        calls_ += function;
        calls_ += '(';
        const char* separator = "";
        for (const std::string& s : strings) {
            calls_ += separator;
            calls_ += ::testing::PrintToString(s);
            separator = ", ";
        }
        calls_ += ")\n";
    }

    std::mt19937& random_;
    xmlwriter& xml_;
    int depth_ = 0;
    Attributes pending_; // in queued order
    std::vector<Element> elements_;
    std::vector<std::string> comments_;
    std::vector<std::string> names_;
    bool lost_ = false;
    std::string calls_;
};

// Documents of a few random calls, whose names come from data such as map
// and JSON keys, with repeated attribute names and now and then a second
// root: Flush() must be true exactly when every name written is an XML
// name, the parser reads the document back as the calls asked for and
// nothing was lost after a NUL. Whether a name is an XML name the parser
// says too: it reads <NAME/> as one element of that name, and <e NAME="v"/>
// as one attribute of that name.
TEST(RoundTrip, FlushIsTrueExactlyWhenTheParserReadsBackWhatTheCallsAskedFor) {
    std::map<std::string, bool> isName;
    const auto parserTakesName = [&isName](const std::string& name) {
        const auto known = isName.find(name);
        if (known != isName.end()) {
            return known->second;
        }
        const ParsedDocument element = parseXml("<" + name + "/>");
        const ParsedDocument attribute = parseXml("<e " + name + "=\"v\"/>");
        const bool taken = element.wellFormed && element.elements.size() == 1 &&
                           element.elements[0].name == name &&
                           element.elements[0].attributes.empty() &&
                           attribute.wellFormed && attribute.elements.size() == 1 &&
                           attribute.elements[0].attributes == Attributes{{name, "v"}};
        isName.emplace(name, taken);
        return taken;
    };

    std::mt19937 random(2024);
    TempDir dir(TempDir::Outside::kMemory);
    const std::string path = dir.file("out.xml");
    int flushedTrue = 0;
    constexpr int kDocuments = 3000;
    for (int i = 0; i < kDocuments; ++i) {
        // On a stream of the test's own, so that a failed Flush() prints
        // nothing.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        bool flushed = false;
        std::string calls;
        std::vector<std::string> names;
        bool lost = false;
        std::string wrong;
        {
            xmlwriter xml(file);
            RandomDocument document(random, xml);
            document.write();
            flushed = xml.Flush();
            calls = document.calls();
            names = document.namesWritten();
            lost = document.lost();
            std::fclose(file);
            wrong = document.readBackWrong(parseXml(readFile(path)));
        }
        std::string notNames;
        for (const std::string& name : names) {
            if (!parserTakesName(name)) {
                notNames += ' ';
                notNames += ::testing::PrintToString(name);
            }
        }
        const bool asked = notNames.empty() && wrong.empty() && !lost;
        ASSERT_EQ(flushed, asked)
            << "Flush() says " << flushed << ", the names and the parser " << asked
            << "; document " << i << ", the calls:\n"
            << calls << "the document:\n"
            << readFile(path) << "\nnames that " << parserName()
            << " takes for none:" << (notNames.empty() ? " (none)" : notNames) << "\n"
            << parserName() << " reads: " << (wrong.empty() ? "as asked" : wrong)
            << "\nbytes lost after a NUL: " << (lost ? "yes" : "no");
        flushedTrue += flushed ? 1 : 0;
    }
    // Both answers, each often enough that the documents test it.
    EXPECT_GT(flushedTrue, kDocuments / 5);
    EXPECT_LT(flushedTrue, kDocuments * 4 / 5);
}

// The document that the sample program writes, as a parser reads it: the
// person with the two attributes the other way round from their queued
// order, the two sections and their comments. The program is run here, in a
// fresh folder; Sample/Program.Runs/sample holds what it writes
// to tests/data/kelo.xml byte for byte.
TEST(RoundTrip, TheSampleProgramsDocumentReadsBackAsThePersonRecord) {
    TempDir dir;
    ProgramStart start;
    start.folder = dir.path();
    ASSERT_EQ(runProgram({XMLWRITER_SAMPLE_PROGRAM}, start).status, 0);
    const ParsedDocument doc = parseXml(readFile(dir.file("kelo.xml")));
    ASSERT_TRUE(doc.wellFormed) << doc.error;
    std::vector<std::string> names;
    for (const ParsedElement& e : doc.elements) {
        names.push_back(e.name);
    }
    ASSERT_EQ(names, (std::vector<std::string>{"Kelo", "Home", "Address", "Mobile",
                                               "Office", "Address", "Ph"}));
    EXPECT_EQ(doc.elements[0].attributes,
              (Attributes{{"Profession", "Software"}, {"age", "25"}}));
    EXPECT_EQ(doc.elements[2].text, "Quillanor");
    EXPECT_EQ(doc.elements[3].text, "07700900461");
    EXPECT_EQ(doc.elements[5].text, "Bangalore");
    EXPECT_EQ(doc.elements[6].text, "0091234567");
    EXPECT_EQ(doc.comments,
              (std::vector<std::string>{"Personal information", "Office information"}));
}

} // namespace
