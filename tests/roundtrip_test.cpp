// SPDX-License-Identifier: MIT

#include "xmlwriter.h"

#include "support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct HostileCase {
    std::string input;
    std::string data;    // what a parser reads back from a text or a value
    std::string comment; // what a parser reads back from a comment
};

// Every string goes in as an attribute value, a comment and a text; the
// document must stay well-formed and give the data back unchanged.
TEST(RoundTrip, HostileDataComesBackFromExpatUnchanged) {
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
        {"before\0<after>"s, "before", "before"},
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
            xmlwriter xml(path);
            xml.AddAtributes("second", c.input);
            xml.AddAtributes("first", c.input);
            xml.Createtag("root");
            xml.AddComment(c.input);
            xml.CreateChild("text", c.input);
            xml.CloseAlltags();
            ASSERT_TRUE(xml.Flush());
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
// they hold, expat reads the document and gives back what the model reads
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
