// SPDX-License-Identifier: MIT

#include "xmlwriter.h"

#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

struct WriterCase {
    const char* name;
    std::function<void(xmlwriter&)> calls;
    std::string expected; // the file after the declaration
    // Whether the calls describe a well-formed document, which Flush() then
    // reports as written; for one that is not, it reports the writer failed.
    bool wellFormed = true;
};

// Runs the case's calls on a writer over a fresh file and returns what the
// file holds once the writer is gone. Flush() tells whether every write
// reached the file and the calls described a well-formed document, and
// prints its message only when not.
std::string writeDocument(const WriterCase& c) {
    TempDir dir;
    const std::string path = dir.file("out.xml");
    {
        CaptureStdout out;
        xmlwriter xml(path);
        c.calls(xml);
        EXPECT_EQ(xml.Flush(), c.wellFormed);
        EXPECT_EQ(out.text(), c.wellFormed ? "" : "Unable to write output file");
    }
    return readFile(path);
}

// The same on a writer over a stream in memory, which must get the same bytes.
std::string writeToMemory(const WriterCase& c) {
    MemoryStream stream;
    {
        xmlwriter xml(stream.get());
        c.calls(xml);
        EXPECT_EQ(xml.Flush(), c.wellFormed);
    }
    return stream.contents();
}

void checkCases(const std::vector<WriterCase>& cases) {
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writeDocument(c), kDeclaration + c.expected);
        EXPECT_EQ(writeToMemory(c), kDeclaration + c.expected) << "on a stream in memory";
    }
}

TEST(Structure, WritesEachConstructOnItsOwnIndentedLine) {
    checkCases({
        {"declaration alone, no line break", [](xmlwriter&) {}, ""},
        {"start tag without attributes has no space before '>'",
         [](xmlwriter& x) {
             x.Createtag("a");
             x.CloseLasttag();
         },
         "\n<a>\n</a>"},
        {"one tab per open element, end tags line up with start tags",
         [](xmlwriter& x) {
             x.Createtag("a");
             x.AddComment("c");
             x.Createtag("b");
             x.Createtag("c");
             x.CreateChild("d", "t");
             x.CloseAlltags();
         },
         "\n<a>\n\t<!--c-->\n\t<b>\n\t\t<c>\n\t\t\t<d>t</d>\n\t\t</c>\n\t</b>\n</a>"},
        {"CreateChild leaves nesting unchanged; empty text is no self-closing tag",
         [](xmlwriter& x) {
             x.Createtag("r");
             x.Createtag("s");
             x.CreateChild("a", "1");
             x.CreateChild("b", "");
             x.CloseLasttag();
             x.CreateChild("c", "2");
             x.CloseLasttag();
         },
         "\n<r>\n\t<s>\n\t\t<a>1</a>\n\t\t<b></b>\n\t</s>\n\t<c>2</c>\n</r>"},
        {"destruction leaves open elements unclosed",
         [](xmlwriter& x) {
             x.Createtag("a");
             x.Createtag("b");
         },
         "\n<a>\n\t<b>"},
        {"closing with nothing open writes nothing and keeps the level",
         [](xmlwriter& x) {
             x.CloseAlltags();
             x.CloseLasttag();
             x.Createtag("a");
             x.CreateChild("b", "");
             x.CloseLasttag();
             x.CloseLasttag();
             x.CloseAlltags();
             x.AddComment("c");
         },
         "\n<a>\n\t<b></b>\n</a>\n<!--c-->"},
    });
}

TEST(Attributes, ComeOutInReverseQueuedOrderOnTheNextElement) {
    checkCases({
        {"reverse of queued order",
         [](xmlwriter& x) {
             x.AddAtributes("age", "25");
             x.AddAtributes("Profession", "Software");
             x.Createtag("Kelo");
         },
         "\n<Kelo Profession=\"Software\" age=\"25\">"},
        {"carried over a comment and a close, written once",
         [](xmlwriter& x) {
             x.Createtag("w");
             x.Createtag("r");
             x.AddAtributes("id", "1");
             x.AddComment("c");
             x.CloseLasttag();
             x.Createtag("a");
             x.Createtag("b");
         },
         "\n<w>\n\t<r>\n\t\t<!--c-->\n\t</r>\n\t<a id=\"1\">\n\t\t<b>"},
        // Both are written, and the document, which no parser reads, is
        // reported.
        {"on CreateChild, and the same name twice",
         [](xmlwriter& x) {
             x.Createtag("r");
             x.AddAtributes("k", "1");
             x.AddAtributes("k", "2");
             x.CreateChild("leaf", "text");
             x.CreateChild("next", "");
         },
         "\n<r>\n\t<leaf k=\"2\" k=\"1\">text</leaf>\n\t<next></next>", false},
        {"queued attributes are dropped at destruction",
         [](xmlwriter& x) { x.AddAtributes("k", "v"); }, ""},
    });
}

TEST(Strings, EndAtNulAndTakePercentAsPlainText) {
    checkCases({
        {"percent signs in values, texts and comments",
         [](xmlwriter& x) {
             x.AddAtributes("p", "%n%d");
             x.Createtag("t");
             x.AddComment("100%");
             x.CreateChild("c", "%s%%");
             x.CloseLasttag();
         },
         "\n<t p=\"%n%d\">\n\t<!--100%-->\n\t<c>%s%%</c>\n</t>"},
        // Written as given, into a document that no parser reads.
        {"percent signs in names",
         [](xmlwriter& x) {
             x.AddAtributes("p%s", "v");
             x.Createtag("t%n");
             x.CloseLasttag();
         },
         "\n<t%n p%s=\"v\">\n</t%n>", false},
        // The bytes after each NUL are lost, which Flush() reports.
        {"NUL ends names, values, texts and comments",
         [](xmlwriter& x) {
             x.AddAtributes("a\0b"s, "v\0w"s);
             x.Createtag("e\0f"s);
             x.AddComment("c\0d"s);
             x.CreateChild("g\0h"s, "t\0<u"s);
             x.CloseLasttag();
         },
         "\n<e a=\"v\">\n\t<!--c-->\n\t<g>t</g>\n</e>", false},
        {"names are written as given",
         [](xmlwriter& x) {
             x.AddAtributes("a<&\"", "v");
             x.CreateChild("x y&", "t");
         },
         "\n<x y& a<&\"=\"v\">t</x y&>", false},
    });
}

TEST(Escaping, KeepsDataFromChangingTheMarkup) {
    checkCases({
        {"text", [](xmlwriter& x) { x.CreateChild("t", "a<b&c>d\"e'\tf\ng\rh]]>"); },
         "\n<t>a&lt;b&amp;c&gt;d\"e'\tf\ng&#13;h]]&gt;</t>"},
        {"attribute value",
         [](xmlwriter& x) {
             x.AddAtributes("v", "a<b&c>d\"e'\tf\ng\rh");
             x.CreateChild("t", "");
         },
         "\n<t v=\"a&lt;b&amp;c&gt;d&quot;e'&#9;f&#10;g&#13;h\"></t>"},
        {"U+FFFE, U+FFFF and control bytes become U+FFFD everywhere",
         [](xmlwriter& x) {
             x.Createtag("r");
             x.AddAtributes("v", "\x01z\x1f");
             x.CreateChild("t", "\x08\x0b\x0c");
             x.AddComment("\x1b[0m");
             x.CreateChild("u", "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD\xEF\xBF");
         },
         "\n<r>\n\t<t v=\"" + kReplacementCharacter + "z" + kReplacementCharacter +
             "\">" + repeat(kReplacementCharacter, 3) + "</t>\n\t<!--" +
             kReplacementCharacter + "[0m-->\n\t<u>" + repeat(kReplacementCharacter, 4) +
             "</u>"},
        {"comment hyphens that would close or end it badly",
         [](xmlwriter& x) {
             x.AddComment("a--b");
             x.AddComment("x-");
             x.AddComment("--->");
             x.AddComment("-a-b-");
             x.AddComment("<&\">");
         },
         "\n<!--a- -b-->\n<!--x- -->\n<!--- - ->-->\n<!---a-b- -->\n<!--<&\">-->"},
        {"a comment that starts like the end of one gets a space in front",
         [](xmlwriter& x) {
             x.AddComment(">");
             x.AddComment("->x");
             x.AddComment("-> a--");
             x.AddComment("a>");
             x.AddComment(" ->");
             x.AddComment("-");
         },
         "\n<!-- >-->\n<!-- ->x-->\n<!-- -> a- - -->\n<!--a>-->\n<!-- ->-->\n<!--- -->"},
        {"a long escaped string leaves nothing behind for a shorter one",
         [](xmlwriter& x) {
             x.Createtag("r");
             x.CreateChild("t", std::string(100, '&') + "<");
             x.AddAtributes("v", "\"");
             x.CreateChild("u", "");
         },
         "\n<r>\n\t<t>" + repeat("&amp;", 100) + "&lt;</t>\n\t<u v=\"&quot;\"></u>"},
        {"well-formed UTF-8 passes, each maximal subpart of an ill-formed "
         "sequence becomes U+FFFD",
         [](xmlwriter& x) {
             x.AddAtributes("v",
                            "\xC0\x80|\xE2\x82|\xED\xA0\x80|\xF4\x90\x80\x80|caf\xE9");
             x.CreateChild("t", "Gr\xC3\xBC\xC3\x9F\x65 \xFF\x80\x7F \xF0\x9F\x98\x80");
             x.AddComment("\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41");
         },
         "\n<t v=\"" + repeat(kReplacementCharacter, 2) + "|" + kReplacementCharacter +
             "|" + repeat(kReplacementCharacter, 3) + "|" +
             repeat(kReplacementCharacter, 4) + "|caf" + kReplacementCharacter +
             "\">Gr\xC3\xBC\xC3\x9F\x65 " + repeat(kReplacementCharacter, 2) +
             "\x7F \xF0\x9F\x98\x80</t>\n<!--" + repeat(kReplacementCharacter, 4) +
             "A-->"},
        {"U+FEFF and other characters that start with EF pass unchanged",
         [](xmlwriter& x) {
             x.AddAtributes("v", "\xEF\xBB\xBF\xEF\xBE\xBE");
             x.CreateChild("t", "\xEF\xBB\xBF\xEF\xBF\x80\xEF\xBF\xBD");
             x.AddComment("\xEF\xBB\xBF-\xEF\xBE\xBF");
         },
         "\n<t v=\"\xEF\xBB\xBF\xEF\xBE\xBE\">\xEF\xBB\xBF\xEF\xBF\x80\xEF\xBF\xBD</t>"
         "\n<!--\xEF\xBB\xBF-\xEF\xBE\xBF-->"},
    });
}

// Strings long enough to be scanned a block of 16 bytes at a time, with a
// byte that needs a rule at every position, across the edges of blocks and
// at the end: for each length up to three blocks and more, and each kind of
// byte, the writer's text, value and comment must be what the rules make.
// A NUL that other bytes follow loses them, which Flush() reports.
TEST(Escaping, EveryPositionInAndAcrossBlocks) {
    const std::string pieces[] = {
        "&",
        "<",
        ">",
        "\"",
        "'",
        "\t",
        "\n",
        "\r",
        "\x01",
        "\x1f",
        "\x7f",
        "-",
        "--",
        "->",
        "\xEF\xBF\xBE",
        "\xEF\xBF\xBF",
        "\xEF\xBF\xBD",
        "\xEF\xBB\xBF",
        "\xEF",
        "\xC3\xA9",
        std::string(1, '\0'),
    };
    for (const std::string& piece : pieces) {
        SCOPED_TRACE("piece " + ::testing::PrintToString(piece));
        TempDir dir;
        const std::string path = dir.file("out.xml");
        std::string expected = kDeclaration + "\n<r>";
        // Where each construct starts in the file, and what it was.
        std::vector<std::pair<std::size_t, std::string>> constructs;
        {
            CaptureStdout out;
            xmlwriter xml(path);
            xml.Createtag("r");
            const auto write = [&](const std::string& s, const std::string& what) {
                constructs.emplace_back(expected.size(), what);
                xml.AddAtributes("v", s);
                xml.CreateChild("t", s);
                xml.AddComment(s);
                expected += "\n\t<t v=\"" + escapedByTheRules(s, In::kAttribute) + "\">" +
                            escapedByTheRules(s, In::kText) + "</t>\n\t<!--" +
                            escapedByTheRules(s, In::kComment) + "-->";
            };
            for (std::size_t length = piece.size(); length <= 52; ++length) {
                for (std::size_t at = 0; at + piece.size() <= length; ++at) {
                    std::string s(length, 'a');
                    s.replace(at, piece.size(), piece);
                    write(s, "length " + std::to_string(length) + ", at " +
                                 std::to_string(at));
                }
            }
            // A string long enough to be measured before it is escaped, into
            // a buffer of its own, with the piece at every position in a
            // block, and at its end.
            std::string s(70000, 'a');
            for (std::size_t at = 0; at + piece.size() < s.size(); at += 97) {
                s.replace(at, piece.size(), piece);
            }
            s.replace(s.size() - piece.size(), piece.size(), piece);
            write(s, "70000 bytes");
            xml.CloseAlltags();
            expected += "\n</r>";
            EXPECT_EQ(xml.Flush(), piece[0] != '\0');
        }
        const std::string written = readFile(path);
        if (written != expected) {
            const auto differ =
                static_cast<std::size_t>(std::mismatch(written.begin(), written.end(),
                                                       expected.begin(), expected.end())
                                             .first -
                                         written.begin());
            std::string where = "the declaration";
            for (const auto& [start, what] : constructs) {
                if (start <= differ) {
                    where = what;
                }
            }
            ADD_FAILURE() << "first difference in the string of " << where
                          << ":\n  written  "
                          << ::testing::PrintToString(written.substr(differ, 40))
                          << "\n  expected "
                          << ::testing::PrintToString(expected.substr(differ, 40));
        }
    }
}

#ifndef _WIN32
// The descriptors this process has open, where the system lists them.
int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}
#endif

TEST(Files, AWriterHoldsItsFileForItsLifetimeOnly) {
    TempDir dir;
#ifdef _WIN32
    // Windows lists no process's open files (under wine, /proc/self/fd is
    // the host's list for the whole wine process), but refuses to remove a
    // file that a program holds open.
    const std::string path = dir.file("out.xml");
    {
        xmlwriter xml(path);
        std::error_code refused;
        // The overload with an error code returns false on a refusal instead of throwing, so the
        // test goes on to the check after the destructor.
        EXPECT_FALSE(std::filesystem::remove(path, refused))
            << "the writer did not hold it";
    }
    std::error_code error;
    EXPECT_TRUE(std::filesystem::remove(path, error))
        << "the destructor left the file open: " << error.message();
#else
    if (!std::filesystem::exists("/proc/self/fd")) {
        GTEST_SKIP() << "this system does not list a process's open files";
    }
    // The test program may have other files open, so the counts are compared with this one and not
    // with a fixed number.
    const int before = openDescriptors();
    {
        xmlwriter xml(dir.file("out.xml"));
        EXPECT_EQ(openDescriptors(), before + 1);
    }
    EXPECT_EQ(openDescriptors(), before) << "the destructor left the file open";
#endif
}

// The writer's stream buffers its 64 KiB: no byte reaches the file before
// that much is written or Flush() is called, and once it is full, bytes go
// out. A buffer that went unused, or one of another size, shows here.
TEST(Files, BytesReachTheFileWhenTheStreamBufferFillsOrOnFlush) {
#ifdef _WIN32
    GTEST_SKIP()
        << "Windows' C library, as wine runs it, passes each line on to the file "
           "at its line feed, whatever buffer the stream has";
#endif
    const std::string child = "\n\t<c>t</c>";
    TempDir dir;
    const std::string path = dir.file("out.xml");
    xmlwriter xml(path);
    xml.Createtag("r");
    std::string written = kDeclaration + "\n<r>";
    const auto writeUpTo = [&](std::size_t bytes) {
        while (written.size() + child.size() <= bytes) {
            xml.CreateChild("c", "t");
            written += child;
        }
    };
    writeUpTo(kStreamBuffer);
    // Sizes, not whole documents, in the messages: a failure shows what
    // reached the file beside what was written.
    EXPECT_EQ(readFile(path).size(), 0U)
        << "bytes reached the file before the buffer filled";
    writeUpTo(kStreamBuffer + child.size());
    const std::string once = readFile(path);
    EXPECT_GT(once.size(), 0U) << "no byte reached the file once the buffer filled";
    EXPECT_TRUE(written.compare(0, once.size(), once) == 0)
        << "what reached the file is not the document's start";
    EXPECT_TRUE(xml.Flush());
    const std::string flushed = readFile(path);
    EXPECT_EQ(flushed.size(), written.size());
    EXPECT_TRUE(flushed == written) << "the file is not the document";
}

TEST(Files, AnExistingFileIsEmptiedFirst) {
    TempDir dir;
    const std::string path = dir.file("out.xml");
    // Far longer than the declaration, so bytes left from the old file would show after it.
    writeFile(path, std::string(1000, 'x'));
    { xmlwriter xml(path); }
    // No Flush() was called: closing the stream in the destructor is what brings the declaration
    // to the file.
    EXPECT_EQ(readFile(path), kDeclaration);
}

} // namespace
