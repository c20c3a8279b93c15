// SPDX-License-Identifier: MIT
// The contenders: this writer as the project builds it, the floor, libxml2's
// xmlTextWriter, tinyxml2's XMLPrinter, and the other builds of this writer
// (the flag variants and, where configured, the baseline). Each writes a
// document to a real file.

#ifndef XMLWRITER_BENCH_CONTENDERS_H
#define XMLWRITER_BENCH_CONTENDERS_H

#include "documents.h"
#include "support.h"

#include <cstddef>
#include <string>
#include <vector>

using WriteFunction = void (*)(const std::string& path, const Document& d,
                               std::size_t items);

struct Contender {
    const char* name;
    WriteFunction write;
    const char* build; // for builds of this writer: how it was built, else null
};

// In this order: this writer, the floor, libxml2, tinyxml2, then the builds.
const std::vector<Contender>& contenders();
constexpr std::size_t kOurs = 0;
constexpr std::size_t kFloor = 1;
constexpr std::size_t kFirstBuild = 4;

// Writes `d` with `c`, but for the floor, which is given `escaped`: the same
// document escaped beforehand.
void writeWith(const Contender& c, const std::string& path, const Document& d,
               const Document& escaped, std::size_t items);

// The folder the contenders' files go to, in the system's temporary folder.
TempDir& benchDir();

std::size_t fileSize(const std::string& path);

// How many items make a document of about `megabytes` MB.
std::size_t itemsFor(const Document& d, double megabytes);

// Ends the program if the floor's file or a build's is not the same bytes as
// this writer's: the floor would not be the writer's floor, and a build
// would not be the same writer.
void checkSameBytes(const Document& d);

#endif
