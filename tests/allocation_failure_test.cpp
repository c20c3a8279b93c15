// SPDX-License-Identifier: MIT
// What the writer does when an allocation fails, each allocation of a
// document failed in turn by the stand-in for operator new.

#include "xmlwriter.h"

#include "allocations.h"
#include "support.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)

// Names long enough to be held apart from the string object.
// Built by appending: g++ 12 in C++20 takes "d" + a string for an
// overlapping copy (-Wrestrict).
std::string deepName(int i) {
    std::string name = "d";
    name += std::to_string(i);
    name.append(40, 'x');
    return name;
}

// The name of the i-th of a run of attributes: short, held in the string
// object, so that it is made without an allocation. Built by appending, as
// deepName() is.
std::string runName(int i) {
    std::string name = "n";
    name += std::to_string(i);
    return name;
}

// The arguments of the document below, made before any allocation is set to
// fail and moved into the calls, so that every allocation counted is the
// writer's own.
struct Arguments {
    std::string value = repeat("\"<", 10000);
    std::string text = repeat("&", 20000);
    std::string comment = repeat("-", 30000);
    // Cut at its NUL to "cut", with only NULs after it: nothing is lost.
    std::string cutName = "cut"s + std::string(201, '\0');
    std::string full = repeat("<", 10000); // fills the kept escape buffer
    std::vector<std::string> deepNames = [] {
        std::vector<std::string> names;
        names.reserve(70);
        for (int i = 0; i < 70; ++i) {
            names.push_back(deepName(i));
        }
        return names;
    }();
};

// A small document that allocates in every way the writer does: escaped
// strings short and long, the long one right after the kept buffer was
// filled, and a short one after that; a run of attributes; nesting deep
// enough, with long names, for the stack to be trimmed as it is closed; a
// name cut at its NUL. Each call that throws is passed over, as a caller that carries on
// would; returns whether one did. The root stays open, and the last call
// writes "<last>x</last>" in it.
bool writeDocument(xmlwriter& xml, Arguments& a) {
    bool threw = false;
    const auto attempt = [&threw](auto call) {
        try {
            call();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
    };
    attempt([&] { xml.AddAtributes("id", "1"); });
    attempt([&] { xml.AddAtributes("long", std::move(a.value)); });
    for (int i = 0; i < 20; ++i) {
        attempt([&] { xml.AddAtributes(runName(i), "&"); });
    }
    attempt([&] { xml.Createtag("root"); });
    for (std::string& name : a.deepNames) {
        attempt([&] { xml.Createtag(std::move(name)); });
    }
    attempt([&] { xml.CreateChild("full", std::move(a.full)); });
    attempt([&] { xml.CreateChild("t", std::move(a.text)); });
    attempt([&] { xml.CreateChild("u", "a&b"); });
    attempt([&] { xml.AddComment(std::move(a.comment)); });
    attempt([&] { xml.Createtag(std::move(a.cutName)); });
    for (std::size_t i = 0; i <= a.deepNames.size(); ++i) {
        attempt([&] { xml.CloseLasttag(); });
    }
    attempt([&] { xml.CreateChild("last", "x"); });
    return threw;
}

std::string expectedDocument() {
    std::string indent = "\n\t";
    std::string out = kDeclaration + "\n<root";
    for (int i = 19; i >= 0; --i) {
        out.append(" ").append(runName(i)).append("=\"&amp;\"");
    }
    out += " long=\"" + repeat("&quot;&lt;", 10000) + "\" id=\"1\">";
    for (int i = 0; i < 70; ++i) {
        out += indent + "<" + deepName(i) + ">";
        indent += '\t';
    }
    out += indent + "<full>" + repeat("&lt;", 10000) + "</full>" + indent + "<t>" +
           repeat("&amp;", 20000) + "</t>" + indent + "<u>a&amp;b</u>" + indent + "<!--" +
           repeat("- ", 30000) + "-->" + indent + "<cut>";
    for (int i = 0; i < 71; ++i) {
        out += indent + (i == 0 ? "</cut>"s : "</" + deepName(70 - i) + ">");
        indent.pop_back();
    }
    return out + "\n\t<last>x</last>";
}

// Every allocation that the document makes is failed in turn: that one
// alone, and every one from it on, as when memory has run out for good.
// The exception reaches the caller; the writer stays sound for the calls
// that follow, the sanitizers see no bad access, and Flush() reports that
// the file is not what the calls described. A run in which nothing failed
// gives the whole document.
TEST(Failures, AFailedAllocationLeavesTheWriterSoundAndIsReported) {
    TempDir dir;
    const std::string path = dir.file("out.xml");
    const std::string expected = expectedDocument();
    for (const bool onward : {false, true}) {
        SCOPED_TRACE(onward ? "every allocation from the n-th on"
                            : "the n-th allocation");
        long failed = 0;
        for (long n = 1;; ++n) {
            SCOPED_TRACE("failing allocation " + std::to_string(n));
            Arguments arguments;
            xmlwriter xml(path);
            bool threw = false;
            bool reached = false;
            {
                const allocations::Failing failing(n, onward);
                threw = writeDocument(xml, arguments);
                reached = allocations::count >= n;
            }
            if (onward) {
                // Once memory is back, the writer carries on, with whatever
                // attributes stayed queued.
                xml.CreateChild("after", "y");
            }
            CaptureStdout out;
            const bool flushed = xml.Flush();
            const std::string written = readFile(path);
            if (threw) {
                ++failed;
                EXPECT_FALSE(flushed);
                EXPECT_EQ(out.text(), "Unable to write output file");
                // At whatever depth the failure left.
                const std::string last = onward ? ">y</after>" : "<last>x</last>";
                EXPECT_EQ(written.substr(written.size() - last.size()), last)
                    << "the calls after the failure write as usual";
            } else {
                EXPECT_TRUE(flushed);
                EXPECT_EQ(written, onward ? expected + "\n\t<after>y</after>" : expected);
            }
            if (!reached) {
                break;
            }
        }
        if (failed == 0) {
            GTEST_SKIP()
                << "the writer's allocations do not reach this program's operator new";
        }
        EXPECT_GE(failed, 8) << "fewer failures than the document has allocations";
    }
}

// A string too long for the kept escape buffer and no longer than twice it
// is escaped into a buffer of about its size first; when that does not
// hold it, a second buffer of its exact escaped size is made. Should that
// second allocation fail, the first try is given back all the same: the
// writer then holds no more than before the call, whose own kept buffer
// it gave up for the first try.
TEST(Failures, AFailedSecondBufferGivesBackTheFirstTry) {
    XMLWRITER_SKIP_UNLESS_BYTES_COUNTED();
    TempDir dir;
    xmlwriter xml(dir.file("out.xml"));
    xml.Createtag("root");
    xml.CreateChild("warm", "&"); // the kept escape buffer in use
    const std::size_t before = allocations::liveBytes;
    std::string text(std::size_t{100} * 1024, '&'); // five times as long escaped
    {
        const allocations::Failing failing(2); // the first try is the first
        EXPECT_THROW(xml.CreateChild("t", std::move(text)), std::bad_alloc);
    }
    EXPECT_LE(allocations::liveBytes, before) << "the first try is still held";
    CaptureStdout out;
    EXPECT_FALSE(xml.Flush());
}

// A long comment or attribute value is escaped before anything of its
// construct is written: when its escape cannot have its buffer, the file
// holds no line cut short (a comment's line start, an attribute's name).
TEST(Failures, AFailedEscapeLeavesNothingOfItsConstructInTheFile) {
    using Call = std::function<void(xmlwriter&, std::string&)>;
    const struct {
        const char* name;
        std::string s;       // too long for a buffer that the writer holds yet
        Call queue;          // before any allocation fails
        Call write;          // whose first allocation is the escape's buffer
        std::string written; // what the file holds after the declaration
    } cases[] = {
        {"a comment", repeat("-", 20000), [](xmlwriter&, std::string&) {},
         [](xmlwriter& x, std::string& s) { x.AddComment(std::move(s)); }, "\n<root>"},
        {"an attribute value", repeat("\"", 20000),
         [](xmlwriter& x, std::string& s) { x.AddAtributes("v", std::move(s)); },
         [](xmlwriter& x, std::string&) { x.Createtag("e"); }, "\n<root>\n\t<e"},
    };
    TempDir dir;
    const std::string path = dir.file("out.xml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            xmlwriter xml(path);
            xml.Createtag("root");
            std::string s = c.s;
            c.queue(xml, s);
            {
                const allocations::Failing failing(1);
                EXPECT_THROW(c.write(xml, s), std::bad_alloc);
            }
            CaptureStdout out;
            EXPECT_FALSE(xml.Flush());
        }
        EXPECT_EQ(readFile(path), kDeclaration + c.written);
    }
}

#else

TEST(Failures, AFailedAllocationLeavesTheWriterSoundAndIsReported) {
    GTEST_SKIP() << "needs exceptions: built without them, a failed allocation ends "
                    "the program";
}

#endif

} // namespace
