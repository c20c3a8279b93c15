// SPDX-License-Identifier: MIT
// What a parser must read back from the documents that the fuzz target has
// the writer write, and the check of a written document against it. Built
// without the fuzzer's coverage instrumentation: the model's own branches
// would lead the fuzzer to inputs that are new to the model and not to the
// writer, and would slow every run.

#ifndef XMLWRITER_FUZZ_MODEL_H
#define XMLWRITER_FUZZ_MODEL_H

#include "support.h"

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

// Reads the document at `path` back and says what is wrong if it is
// ill-formed or does not give back `expected` exactly, else nothing. Where
// the tests have no parser, checks only that the document starts as every
// document does.
std::string checkDocument(const std::string& path, const ExpectedDocument& expected);

#endif
