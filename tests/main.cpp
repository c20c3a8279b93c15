// SPDX-License-Identifier: MIT
// The test programs' main: GoogleTest's, with the size of the files that
// each test writes bounded (see support.h), so that a test whose write runs
// away ends in seconds with its process instead of filling the disk.

#include "support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The Limits tests, and they alone, write files of gigabytes.
class BoundEachTestsFiles : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& test) override {
        limitFileSize(std::string(test.test_suite_name()) == "Limits"
                          ? kLimitsFileSizeBound
                          : kFileSizeBound);
    }
};

} // namespace

int main(int argc, char** argv) {
    limitFileSize(kFileSizeBound);
    testing::InitGoogleTest(&argc, argv);
    // GoogleTest owns the listeners it is given.
    testing::UnitTest::GetInstance()->listeners().Append(new BoundEachTestsFiles);
    return RUN_ALL_TESTS();
}
