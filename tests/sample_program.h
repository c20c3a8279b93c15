// SPDX-License-Identifier: MIT

#ifndef XMLWRITER_TESTS_SAMPLE_PROGRAM_H
#define XMLWRITER_TESTS_SAMPLE_PROGRAM_H

#include <filesystem>
#include <string>

// How a run of the sample program ended.
struct ProgramRun {
    int status;      // the exit status, or -1 when it did not exit
    std::string out; // what it printed on standard output
};

// Runs the sample program, through the cross build's emulator where there is
// one, with `dir` as its working directory; with `removeDir` the directory
// is removed under it before it starts. POSIX systems only.
ProgramRun runSampleProgram(const std::filesystem::path& dir, bool removeDir = false);

#endif
