// The sample program in a working directory that is removed under it, which
// only a POSIX system can set up; the other runs of the program are in
// program_test.cmake.

#include <gtest/gtest.h>

#include "support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

TEST(Failures, ProgramExitsWithOneWhenItsWorkingDirectoryIsGone) {
    TempDir dir;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (chdir(dir.path().c_str()) != 0 || rmdir(dir.path().c_str()) != 0) {
            _exit(125);
        }
        execl(TESTXMLWRITER_PATH, TESTXMLWRITER_PATH, static_cast<char*>(nullptr));
        _exit(126);
    }
    close(pipeFds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(out, "Unable to open output file");
}

} // namespace
