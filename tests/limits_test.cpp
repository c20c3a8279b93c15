// SPDX-License-Identifier: MIT
// Strings too long for one formatted write.

#include "xmlwriter.h"

#include "support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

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

} // namespace
