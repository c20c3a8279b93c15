// SPDX-License-Identifier: MIT
// The table in bench/README.md: every document written by every contender,
// round after round, interleaved, and each cell a median of the rounds'
// time ratios.

#ifndef XMLWRITER_BENCH_TABLE_H
#define XMLWRITER_BENCH_TABLE_H

#include "documents.h"

#include <vector>

// Times every document over `rounds` rounds in a process of one thread,
// then again beside a second thread, and prints the table. With `toNull`,
// every contender writes to /dev/null, which takes the file system's share
// of the time out of every ratio. Returns false when a build of the writer
// came out faster than its floor, which the method cannot allow.
bool printTable(const std::vector<Document>& all, double megabytes, int rounds,
                bool toNull);

#endif
