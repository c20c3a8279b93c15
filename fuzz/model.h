// SPDX-License-Identifier: MIT
// What a parser must read back from the documents that the fuzz target has
// the writer write, and the check of a written document against it. Built
// without the fuzzer's coverage instrumentation: the model's own branches
// would lead the fuzzer to inputs that are new to the model and not to the
// writer, and would slow every run.

#ifndef XMLWRITER_FUZZ_MODEL_H
#define XMLWRITER_FUZZ_MODEL_H

#include "support.h"

#include <cstddef>
#include <string>
#include <vector>

// What a parser must read back from each string is readBackByTheRules
// (support.h).

struct ExpectedElement {
    std::string name;
    Attributes attributes; // as written
    bool leaf = false;
    std::string text;
};

// What must be read back from the document that a writer left: how many
// roots it has, its elements in the order they start and its comments.
struct ExpectedDocument {
    int roots = 0;
    std::vector<ExpectedElement> elements;
    std::vector<std::string> comments;
};

// Whether this build reads documents back (XMLWRITER_TEST_PARSER); without a
// parser only the start of each document is checked.
#ifdef XMLWRITER_TEST_PARSER
inline constexpr bool kModelReadsDocuments = true;
#else
inline constexpr bool kModelReadsDocuments = false;
#endif

// Says what is wrong if the document `file` is ill-formed or does not give
// back `expected` exactly, else nothing. A file without exactly one root is
// no document, so it is read inside a wrapping element, which tells whether
// its content would make one. Where the tests have no parser, checks only
// that the document starts as every document does.
std::string checkDocument(const std::string& file, const ExpectedDocument& expected);

// How the parser reads the document `file` as it stands: whether it is
// well-formed and gives back exactly `expected`, and if not, why. Where the
// tests have no parser, nothing is read and `readsBack` is false.
struct Reading {
    bool readsBack = false;
    std::string why;
};
Reading readAsItStands(const std::string& file, const ExpectedDocument& expected);

// The parser's name for messages: parserName() where there is one.
const char* readerName();

// Whether the writer, writing `s` up to its first NUL, loses bytes of it:
// bytes other than NUL follow that NUL.
bool losesBytes(const std::string& s);

// At most `most` bytes of `bytes` for a message, those outside printable
// ASCII (line breaks and tabs but for) as \xNN.
std::string printable(const std::string& bytes, std::size_t most = 4096);

#endif
