// SPDX-License-Identifier: MIT
// A construct whose string is too long once escaped: refused before the
// string is escaped, as the stand-in for operator new sees at the peak.
// Shared by the memory tests and, for those that take gigabytes, the limits
// tests.

#ifndef XMLWRITER_TESTS_REFUSED_H
#define XMLWRITER_TESTS_REFUSED_H

#include "xmlwriter.h"

#include "allocations.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

struct RefusedCase {
    const char* name;
    // The name and the string, made before the peak is taken.
    std::function<std::pair<std::string, std::string>()> make;
    std::function<void(xmlwriter&, std::string&& name, std::string&& s)> write;
    std::string written; // what the file holds after the declaration
};

// Writes the case to `path`: the construct is refused and reported, and its
// string only counted, never escaped: the writer takes next to nothing
// beside the strings at the peak.
inline void checkRefusedBeforeEscaping(const RefusedCase& c, const std::string& path) {
    SCOPED_TRACE(c.name);
    CaptureStdout out;
    {
        xmlwriter xml(path);
        auto [name, s] = c.make();
        allocations::peakBytes = allocations::liveBytes.load();
        const std::size_t withStrings = allocations::liveBytes;
        c.write(xml, std::move(name), std::move(s));
        EXPECT_LE(allocations::peakBytes - withStrings, std::size_t{64} << 10)
            << "the string was escaped";
        EXPECT_FALSE(xml.Flush());
    }
    EXPECT_EQ(out.text(), "Unable to write output file");
    if (!c.written.empty()) {
        EXPECT_EQ(readFile(path), kDeclaration + c.written);
    }
}

#endif
