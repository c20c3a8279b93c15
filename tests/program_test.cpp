// SPDX-License-Identifier: MIT
// The sample program in a working directory that is removed under it, which
// only a POSIX system can set up; the other runs of the program are in
// program_test.cmake.

#include "sample_program.h"
#include "support.h"

#include <gtest/gtest.h>

namespace {

TEST(Failures, ProgramExitsWithOneWhenItsWorkingDirectoryIsGone) {
    TempDir dir;
    const ProgramRun run = runSampleProgram(dir.path(), true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Unable to open output file");
}

} // namespace
