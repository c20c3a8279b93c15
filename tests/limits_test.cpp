// SPDX-License-Identifier: MIT
// Strings too long for one formatted write.

#include "xmlwriter.h"

#include "allocations.h"
#include "refused.h"
#include "support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Why no string reaches the limit here, if none does: where std::string
// cannot hold INT_MAX bytes (a 32-bit process), only an escaped string can,
// which the memory tests cover.
std::string whyNoStringReachesTheLimit() {
    const std::size_t most = std::string().max_size();
    return most >= std::size_t{INT_MAX}
               ? std::string()
               : "std::string holds at most " + std::to_string(most) + " bytes here";
}

// One formatted write cannot pass INT_MAX bytes: a construct one byte
// longer is refused and the failure reported (what comes before it on the
// line stays), and one that just fits is written whole. Every construct goes
// through the same check, with the byte counts that the other tests hold to
// the output.
TEST(Limits, AConstructTooLongForOneWriteIsReportedNotCut) {
    if (const std::string why = whyNoStringReachesTheLimit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    const std::string path = dir.file("out.xml");
    CaptureStdout out;
    {
        xmlwriter xml(path);
        // ">", the text, "</a>"
        xml.CreateChild("a", std::string(std::size_t{INT_MAX} + 1 - 5, 'x'));
        EXPECT_FALSE(xml.Flush());
    }
    EXPECT_EQ(out.text(), "Unable to write output file");
    EXPECT_EQ(readFile(path), kDeclaration + "\n<a");
}

TEST(Limits, AConstructOfExactlyTheLimitIsWrittenWhole) {
    if (const std::string why = whyNoStringReachesTheLimit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    if (std::filesystem::space(dir.path()).available < (std::uintmax_t{5} << 29)) {
        GTEST_SKIP() << "needs 2.5 GiB free in " << dir.path();
    }
    const std::string path = dir.file("out.xml");
    {
        xmlwriter xml(path);
        xml.CreateChild("a", std::string(std::size_t{INT_MAX} - 5, 'x'));
        EXPECT_TRUE(xml.Flush());
    }
    const std::string head = kDeclaration + "\n<a>x";
    const std::string tail = "xx</a>";
    ASSERT_EQ(std::filesystem::file_size(path), head.size() - 2 + std::size_t{INT_MAX});
    std::ifstream in(path, std::ios::binary);
    std::string start(head.size(), '\0');
    std::string end(tail.size(), '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    in.seekg(-static_cast<std::streamoff>(end.size()), std::ios::end);
    in.read(end.data(), static_cast<std::streamsize>(end.size()));
    EXPECT_EQ(start, head);
    EXPECT_EQ(end, tail);
}

// Where writes go when only their count matters: the system's null device.
#ifdef _WIN32
const char* const kNullDevice = "NUL";
#else
const char* const kNullDevice = "/dev/null";
#endif

// Escaped strings that come to exactly what one write can take beside their
// fragment's own bytes, or to `over` bytes more. Each fragment's room is the
// limit less its own bytes (">", "</", ">" and the name for a text; two
// quotes for a value; "<!--" and "-->" for a comment).
struct LimitCase {
    const char* name;
    std::function<std::string(std::size_t over)> input;
    std::function<void(xmlwriter&, std::string&&)> write;
};

std::vector<LimitCase> limitCases() {
    // "&amp;" for each "&", and "x" for the rest of the room.
    const auto ampersands = [](std::size_t room, std::size_t over) {
        return std::string(room / 5, '&') + std::string(room % 5 + over, 'x');
    };
    const std::size_t limit = INT_MAX;
    const std::string longName(1000, 'n');
    return {
        {"a text", [=](std::size_t over) { return ampersands(limit - 5, over); },
         [](xmlwriter& x, std::string&& s) { x.CreateChild("a", std::move(s)); }},
        {"a text beside a longer name",
         [=](std::size_t over) { return ampersands(limit - 4 - longName.size(), over); },
         [=](xmlwriter& x, std::string&& s) { x.CreateChild(longName, std::move(s)); }},
        {"an attribute value",
         [=](std::size_t over) { return ampersands(limit - 2, over); },
         [](xmlwriter& x, std::string&& s) {
             x.AddAtributes("v", std::move(s));
             x.Createtag("e");
         }},
        {"a comment of hyphens, each followed by a space",
         [=](std::size_t over) {
             return std::string(over, 'x') + std::string((limit - 7) / 2, '-');
         },
         [](xmlwriter& x, std::string&& s) { x.AddComment(std::move(s)); }},
    };
}

// Writes each case `over` bytes past the limit to the null device: the
// writer takes it whole at the limit, and refuses it past.
void checkLimitCases(std::size_t over) {
    for (const LimitCase& c : limitCases()) {
        SCOPED_TRACE(c.name);
        CaptureStdout out;
        xmlwriter xml(kNullDevice);
        c.write(xml, c.input(over));
        EXPECT_EQ(xml.Flush(), over == 0);
    }
}

std::string whyNoEscapedStringReachesTheLimit() {
    return sizeof(void*) < 8
               ? "a 32-bit process cannot hold a string of 2 GiB once escaped"
               : "";
}

// One byte over, a string is counted and refused, never built.
TEST(Limits, AnEscapedStringOneByteOverIsRefused) {
    if (const std::string why = whyNoEscapedStringReachesTheLimit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    checkLimitCases(1);
}

TEST(Limits, AnEscapedStringAtTheLimitIsWrittenWhole) {
    if (const std::string why = whyNoEscapedStringReachesTheLimit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
#if defined(XMLWRITER_TESTS_EMULATED) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "escaping 2 GiB takes minutes under an emulator or a sanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "escaping 2 GiB takes minutes under a sanitizer";
#endif
#endif
    checkLimitCases(0);
}

// A construct whose string is too long once escaped is refused before the
// string is escaped, as the memory tests show for a text and a value; here
// for those that take a gigabyte or more to refuse: a comment, whose
// hyphens each take a space, and a text beside a name that leaves it no
// room at all, which is refused for the name's length without being
// counted.
TEST(Limits, AStringTooLongOnceEscapedIsRefusedBeforeItIsBuilt) {
    XMLWRITER_SKIP_UNLESS_BYTES_COUNTED();
    if (sizeof(void*) < 8) {
        GTEST_SKIP() << "a 32-bit process cannot hold a name of 2 GiB beside a text";
    }
    const RefusedCase cases[] = {
        {"a comment of hyphens",
         [] {
             return std::make_pair(std::string(),
                                   std::string(std::size_t{INT_MAX} / 2, '-'));
         },
         [](xmlwriter& x, std::string&&, std::string&& s) { x.AddComment(std::move(s)); },
         ""},
        // "<" and the name fit one write; the name with ">", "</" and ">"
        // leaves no room for even an empty text.
        {"a text beside a name that leaves it no room",
         [] {
             return std::make_pair(std::string(std::size_t{INT_MAX} - 3, 'n'),
                                   std::string(std::size_t{8} << 20, '&'));
         },
         [](xmlwriter& x, std::string&& name, std::string&& s) {
             x.CreateChild(std::move(name), std::move(s));
         },
         ""},
    };
    for (const RefusedCase& c : cases) {
        checkRefusedBeforeEscaping(c, kNullDevice);
    }
}

} // namespace
