// SPDX-License-Identifier: MIT
// What Flush() says of the markup that the writer makes from the caller's
// names and the order of its calls: true only while the document is
// well-formed, or the start of one, and holds all that the calls passed.
// Every case is read back by a parser too, whose verdict Flush() must share.

#include "xmlwriter.h"

#include "support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace {

using namespace std::string_literals;

// A null pointer literal where a string goes must not compile: std::string
// would take it for a null pointer. Each call is a member template of its
// own, so that the literal stays one and the call is checked where it is
// used.
template <typename Call, typename = void> struct Compiles : std::false_type {};
template <typename Call>
struct Compiles<Call, std::void_t<decltype(Call::on(std::declval<xmlwriter&>()))>>
    : std::true_type {};
struct NullText {
    template <typename W> static auto on(W& x) -> decltype(x.CreateChild("n", 0));
};
struct NullName {
    template <typename W> static auto on(W& x) -> decltype(x.Createtag(nullptr));
};
struct NullValue {
    template <typename W> static auto on(W& x) -> decltype(x.AddAtributes("a", 0));
};
struct NullComment {
    template <typename W> static auto on(W& x) -> decltype(x.AddComment(NULL));
};
struct Strings {
    template <typename W>
    static auto on(W& x)
        -> decltype(x.CreateChild("n", "t"), x.Createtag("n"),
                    x.AddAtributes(std::string(), "v"), x.AddComment(std::string()));
};
static_assert(!Compiles<NullText>::value);
static_assert(!Compiles<NullName>::value);
static_assert(!Compiles<NullValue>::value);
static_assert(!Compiles<NullComment>::value);
static_assert(Compiles<Strings>::value);

struct Written {
    bool flushed;
    std::string bytes;
};

// Runs `calls` on a writer over a fresh file, then asks Flush() and reads
// what the file holds; a false Flush() prints its message, kept off the log.
Written write(const std::function<void(xmlwriter&)>& calls) {
    TempDir dir;
    const std::string path = dir.file("out.xml");
    Written written{};
    {
        const CaptureStdout out;
        xmlwriter xml(path);
        calls(xml);
        written.flushed = xml.Flush();
    }
    written.bytes = readFile(path);
    return written;
}

#ifdef XMLWRITER_TEST_PARSER
// Whether the parser reads the document, and reads back these names: the
// first element's, or that of its first child, and the first attribute's
// of the element that has one.
bool readsBack(const std::string& bytes, const std::string& element,
               const std::string& child, const std::string& attribute) {
    const ParsedDocument doc = parseXml(bytes);
    if (!doc.wellFormed || doc.elements.empty() || doc.elements[0].name != element) {
        return false;
    }
    if (!child.empty() && (doc.elements.size() < 2 || doc.elements[1].name != child)) {
        return false;
    }
    for (const ParsedElement& e : doc.elements) {
        if (!e.attributes.empty()) {
            return e.attributes[0].first == attribute;
        }
    }
    return attribute.empty();
}
#endif

struct NameCase {
    const char* what;
    std::string name;
    bool isName;
    // Whether only the fifth edition of XML 1.0 makes it a name, which a
    // reader of the earlier editions' rules refuses.
    bool fifthEditionOnly = false;
};

// Each name as an open element's, an attribute's and a whole element's: it
// is written as given, and Flush() tells whether it was an XML name, as the
// parser does.
TEST(Names, FlushIsTrueExactlyForXmlNamesInEveryPlace) {
    const NameCase cases[] = {
        {"ASCII letters", "Kelo", true},
        {"underscore, colon, digits, hyphens and full stops after the start", "_a:b-1.2",
         true},
        {"a colon first", ":x", true},
        {"Latin", "caf\xC3\xA9", true},
        {"Cyrillic", "\xD0\xB8\xD0\xBC\xD1\x8F", true},
        {"CJK", "\xE5\x90\x8D\xE5\x89\x8D", true},
        {"a middle dot after the start", "x\xC2\xB7y", true},
        {"a combining mark after the start", "e\xCC\x81", true},
        {"U+203F after the start", "k\xE2\x80\xBFz", true, true},
        {"a character beyond U+FFFF", "\xF0\x90\x80\x80", true, true},
        {"Glagolitic", "\xE2\xB0\x80", true, true},
        {"empty", "", false},
        {"a digit first", "1st", false},
        {"a hyphen first", "-a", false},
        {"a full stop first", ".a", false},
        {"a middle dot first", "\xC2\xB7x", false},
        {"a combining mark first", "\xCC\x81x", false},
        {"U+203F first", "\xE2\x80\xBFz", false},
        {"a space", "First Name", false},
        {"a tab", "a\tb", false},
        {"a markup character", "a>b", false},
        {"a less-than sign", "a<b", false},
        {"an ampersand", "a&b", false},
        {"a double quote", "a\"b", false},
        {"an apostrophe", "a'b", false},
        {"an equals sign", "a=b", false},
        {"a solidus", "a/b", false},
        {"an attribute inside", "a b=\"1\" c", false},
        {"a control character", "a\x01", false},
        {"DEL", "a\x7F", false},
        {"a multiplication sign", "a\xC3\x97", false},
        {"U+FFFE", "a\xEF\xBF\xBE", false},
        {"U+FFFF", "a\xEF\xBF\xBF", false},
        {"a Latin-1 byte", "caf\xE9", false},
        {"a cut sequence", "a\xE5\x90", false},
        {"an overlong form", "\xC1\x81", false},
        {"an overlong form of three bytes", "\xE0\x81\x81", false},
        {"a surrogate", "a\xED\xA0\x80", false},
        {"past U+10FFFF", "a\xF4\x90\x80\x80", false},
        {"a NUL with bytes after it", "a\0b"s, false},
    };
    struct Place {
        const char* what;
        std::function<void(xmlwriter&, const std::string&)> calls;
        std::function<std::string(const std::string&)> element, child, attribute;
    };
    const auto none = [](const std::string&) { return std::string(); };
    const auto as = [](const char* fixed) {
        return [fixed](const std::string&) { return std::string(fixed); };
    };
    const auto itself = [](const std::string& name) { return name; };
    const Place places[] = {
        {"an open element",
         [](xmlwriter& x, const std::string& name) {
             x.Createtag(name);
             x.CreateChild("c", "t");
             x.CloseAlltags();
         },
         itself, as("c"), none},
        {"an attribute",
         [](xmlwriter& x, const std::string& name) {
             x.AddAtributes(name, "v");
             x.Createtag("r");
             x.CloseAlltags();
         },
         as("r"), none, itself},
        {"a whole element",
         [](xmlwriter& x, const std::string& name) {
             x.Createtag("r");
             x.CreateChild(name, "t");
             x.CloseAlltags();
         },
         as("r"), itself, none},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + ::testing::PrintToString(c.name));
        for (const Place& place : places) {
            SCOPED_TRACE(place.what);
            const Written written = write([&](xmlwriter& x) { place.calls(x, c.name); });
            EXPECT_EQ(written.flushed, c.isName);
#ifdef XMLWRITER_TEST_PARSER
            if (c.fifthEditionOnly && !kParserReadsFifthEditionNames) {
                continue; // the reader would refuse it, rightly by its rules
            }
            // The whole name, as the call passed it, is what must be read back.
            EXPECT_EQ(written.flushed,
                      readsBack(written.bytes, place.element(c.name), place.child(c.name),
                                place.attribute(c.name)))
                << parserName() << " reads back otherwise:\n"
                << written.bytes;
#endif
        }
    }
}

// What a document is: well-formed; ill-formed; or one that reads but lacks
// bytes that a string held after a NUL.
enum class Verdict { kWellFormed, kIllFormed, kCutShort };

struct DocumentCase {
    const char* what;
    std::function<void(xmlwriter&)> calls;
    std::string expected; // the file after the declaration
    Verdict verdict;
};

// The names of `count` attributes, a1 to aN, queued in that order, so that
// a queue long enough is sorted by name to find a repeat.
void queueNumbered(xmlwriter& x, int count) {
    for (int i = 1; i <= count; ++i) {
        std::string name = "a";
        name += std::to_string(i);
        x.AddAtributes(name, "v");
    }
}
std::string numberedOnTag(int count) {
    std::string tag;
    for (int i = count; i >= 1; --i) {
        tag += " a";
        tag += std::to_string(i);
        tag += "=\"v\"";
    }
    return tag;
}

// Documents that the calls make well-formed or not by their order and by
// what their strings hold: the bytes are those asked for either way, and
// Flush() says which it is, as the parser does.
TEST(Documents, FlushTellsWhetherTheCallsMadeAWellFormedDocumentOfAllTheyPassed) {
    const DocumentCase cases[] = {
        {"one attribute twice, queued one after the other",
         [](xmlwriter& x) {
             x.AddAtributes("a", "1");
             x.AddAtributes("a", "2");
             x.CreateChild("e", "");
         },
         "\n<e a=\"2\" a=\"1\"></e>", Verdict::kIllFormed},
        {"one attribute twice, others between",
         [](xmlwriter& x) {
             x.AddAtributes("id", "1");
             x.AddAtributes("b", "2");
             x.AddAtributes("c", "3");
             x.AddAtributes("id", "4");
             x.Createtag("e");
             x.CloseLasttag();
         },
         "\n<e id=\"4\" c=\"3\" b=\"2\" id=\"1\">\n</e>", Verdict::kIllFormed},
        {"names alike up to a NUL that only pads one",
         [](xmlwriter& x) {
             x.AddAtributes("a", "1");
             x.AddAtributes("a\0\0"s, "2");
             x.CreateChild("e", "");
         },
         "\n<e a=\"2\" a=\"1\"></e>", Verdict::kIllFormed},
        {"names that differ in case, and one name on each of two elements",
         [](xmlwriter& x) {
             x.AddAtributes("a", "1");
             x.AddAtributes("A", "2");
             x.Createtag("e");
             x.AddAtributes("a", "3");
             x.CreateChild("f", "");
             x.CloseAlltags();
         },
         "\n<e A=\"2\" a=\"1\">\n\t<f a=\"3\"></f>\n</e>", Verdict::kWellFormed},
        {"forty attributes, the first and the last alike",
         [](xmlwriter& x) {
             queueNumbered(x, 39);
             x.AddAtributes("a1", "w");
             x.CreateChild("e", "");
         },
         "\n<e a1=\"w\"" + numberedOnTag(39) + "></e>", Verdict::kIllFormed},
        {"forty attributes, all different",
         [](xmlwriter& x) {
             queueNumbered(x, 40);
             x.CreateChild("e", "");
         },
         "\n<e" + numberedOnTag(40) + "></e>", Verdict::kWellFormed},
        {"a second root after the first closed",
         [](xmlwriter& x) {
             x.Createtag("a");
             x.CloseLasttag();
             x.Createtag("b");
             x.CloseLasttag();
         },
         "\n<a>\n</a>\n<b>\n</b>", Verdict::kIllFormed},
        {"a whole element after a whole element at the top",
         [](xmlwriter& x) {
             x.CreateChild("a", "1");
             x.CreateChild("b", "2");
         },
         "\n<a>1</a>\n<b>2</b>", Verdict::kIllFormed},
        {"comments before and after the root",
         [](xmlwriter& x) {
             x.AddComment("before");
             x.CreateChild("a", "1");
             x.AddComment("after");
         },
         "\n<!--before-->\n<a>1</a>\n<!--after-->", Verdict::kWellFormed},
        {"a text that a NUL cuts short",
         [](xmlwriter& x) { x.CreateChild("e", "first part\0second part"s); },
         "\n<e>first part</e>", Verdict::kCutShort},
        {"a text escaped and cut short",
         [](xmlwriter& x) { x.CreateChild("e", "a&b\0c"s); }, "\n<e>a&amp;b</e>",
         Verdict::kCutShort},
        {"an attribute value cut short",
         [](xmlwriter& x) {
             x.AddAtributes("a", "v\0w"s);
             x.CreateChild("e", "");
         },
         "\n<e a=\"v\"></e>", Verdict::kCutShort},
        {"a long attribute value cut short, which is cut as it is queued",
         [](xmlwriter& x) {
             x.AddAtributes("a", std::string(40, 'v') + "\0w"s);
             x.CreateChild("e", "");
         },
         "\n<e a=\"" + std::string(40, 'v') + "\"></e>", Verdict::kCutShort},
        {"a long attribute name cut short, which is cut as it is queued",
         [](xmlwriter& x) {
             x.AddAtributes(std::string(40, 'n') + "\0w"s, "v");
             x.CreateChild("e", "");
         },
         "\n<e " + std::string(40, 'n') + "=\"v\"></e>", Verdict::kCutShort},
        {"an attribute name cut short",
         [](xmlwriter& x) {
             x.AddAtributes("a\0b"s, "v");
             x.CreateChild("e", "");
         },
         "\n<e a=\"v\"></e>", Verdict::kCutShort},
        {"an open element's name cut short",
         [](xmlwriter& x) {
             x.Createtag("e\0f"s);
             x.CloseLasttag();
         },
         "\n<e>\n</e>", Verdict::kCutShort},
        {"a whole element's name cut short",
         [](xmlwriter& x) { x.CreateChild("e\0f"s, "t"); }, "\n<e>t</e>",
         Verdict::kCutShort},
        {"a comment cut short",
         [](xmlwriter& x) {
             x.AddComment("c\0d"s);
             x.CreateChild("e", "");
         },
         "\n<!--c-->\n<e></e>", Verdict::kCutShort},
        // Once the buffer has grown, a string is not measured to its NUL
        // first, so the escape itself tells where the NUL stood.
        {"NUL padding longer than a block, in a grown escape buffer",
         [](xmlwriter& x) {
             x.Createtag("r");
             x.CreateChild("w", std::string(200, '&'));
             x.CreateChild("e", "&" + std::string(70, 'x') + std::string(20, '\0'));
             x.CloseAlltags();
         },
         "\n<r>\n\t<w>" + repeat("&amp;", 200) + "</w>\n\t<e>&amp;" +
             std::string(70, 'x') + "</e>\n</r>",
         Verdict::kWellFormed},
        {"NUL padding in every string",
         [](xmlwriter& x) {
             x.AddAtributes("a\0"s, "v\0\0"s);
             x.Createtag("e\0"s);
             x.AddComment("c\0\0\0"s);
             x.CreateChild("f\0"s, "field\0\0\0\0"s);
             x.CloseAlltags();
         },
         "\n<e a=\"v\">\n\t<!--c-->\n\t<f>field</f>\n</e>", Verdict::kWellFormed},
    };
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Written written = write(c.calls);
        EXPECT_EQ(written.bytes, kDeclaration + c.expected);
        EXPECT_EQ(written.flushed, c.verdict == Verdict::kWellFormed);
#ifdef XMLWRITER_TEST_PARSER
        const ParsedDocument doc = parseXml(written.bytes);
        EXPECT_EQ(doc.wellFormed, c.verdict != Verdict::kIllFormed)
            << parserName() << ": " << doc.error;
#endif
    }
}

// A string cut at a NUL is told from one padded with NULs however it is
// written: passed through or escaped, a byte or a block at a time, in the
// buffer kept for short strings, in one of its own or counted first.
TEST(Documents, AStringCutAtANulIsReportedWhateverItsLengthAndPlace) {
    const std::function<void(xmlwriter&, const std::string&)> places[] = {
        [](xmlwriter& x, const std::string& s) { x.CreateChild("e", s); },
        [](xmlwriter& x, const std::string& s) {
            x.AddAtributes("a", s);
            x.CreateChild("e", "");
        },
        [](xmlwriter& x, const std::string& s) {
            x.AddComment(s);
            x.CreateChild("e", "");
        },
    };
    for (const std::size_t length : {3, 40, 1000, 100000, 300000}) {
        for (const bool escaped : {false, true}) {
            for (const bool cut : {false, true}) {
                std::string s(length, 'x');
                if (escaped) {
                    s[length / 2] = '&';
                }
                s += cut ? "\0y"s : "\0\0"s;
                for (const auto& place : places) {
                    SCOPED_TRACE(std::to_string(length) + " bytes" +
                                 (escaped ? ", escaped" : "") +
                                 (cut ? ", then a NUL and a byte" : ", then NULs") +
                                 ", place " + std::to_string(&place - places));
                    EXPECT_EQ(write([&](xmlwriter& x) { place(x, s); }).flushed, !cut);
                }
            }
        }
    }
}

// Flush() before the document is complete cannot know whether it will be,
// and says true while nothing is wrong yet; a wrong call fails the writer
// for good, and so does a queued attribute cut short once it is written.
TEST(Documents, FlushInTheMiddleIsTrueUntilSomethingIsWrong) {
    const Written written = write([](xmlwriter& x) {
        EXPECT_TRUE(x.Flush()) << "no root yet";
        x.AddComment("c");
        x.Createtag("r");
        EXPECT_TRUE(x.Flush()) << "an element open";
        x.AddAtributes("a", "v\0w"s);
        EXPECT_TRUE(x.Flush()) << "the attribute is not written yet";
        x.CreateChild("e", "t");
        EXPECT_FALSE(x.Flush()) << "the attribute is written cut short";
        x.CloseAlltags();
    });
    EXPECT_FALSE(written.flushed);
    EXPECT_EQ(written.bytes, kDeclaration + "\n<!--c-->\n<r>\n\t<e a=\"v\">t</e>\n</r>");

    // Attributes dropped unwritten lose nothing of the document.
    EXPECT_TRUE(write([](xmlwriter& x) {
                    x.CreateChild("r", "");
                    x.AddAtributes("a", "v\0w"s);
                    x.AddAtributes("a", "v");
                }).flushed);
}

} // namespace
