#include "support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct ProgramRun {
    int status = -1; // exit status, or -1 when the program did not exit
    std::string out; // everything it printed on standard output
};

// Runs the sample program in `dir` with `args` and waits for it. With
// `removeDir` the directory is removed after the program enters it.
ProgramRun runProgram(const std::filesystem::path& dir,
                      const std::vector<std::string>& args = {}, bool removeDir = false) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (chdir(dir.c_str()) != 0 || (removeDir && rmdir(dir.c_str()) != 0)) {
            _exit(125);
        }
        std::vector<char*> argv{const_cast<char*>(TESTXMLWRITER_PATH)};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(TESTXMLWRITER_PATH, argv.data());
        _exit(126);
    }
    close(pipeFds[1]);
    ProgramRun run;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    return run;
}

const std::string& golden() {
    static const std::string bytes = readFile(GOLDEN_KELO_XML);
    return bytes;
}

TEST(Program, WritesTheSampleDocumentByteForByte) {
    ASSERT_EQ(golden().size(), 294u);
    TempDir dir;
    const ProgramRun run = runProgram(dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "See kelo.xml for output");
    const std::string written = readFile(dir.file("kelo.xml"));
    EXPECT_EQ(written, golden());

    const ParsedDocument doc = parseXml(written);
    ASSERT_TRUE(doc.wellFormed) << doc.error;
    ASSERT_EQ(doc.elements.size(), 7u);
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(doc.elements[0].attributes,
              (Attributes{{"Profession", "Software"}, {"age", "25"}}));
    EXPECT_EQ(doc.comments,
              (std::vector<std::string>{"Personal information", "Office information"}));
}

TEST(Program, RewritesAnExistingFileAndIgnoresArguments) {
    TempDir dir;
    writeFile(dir.file("kelo.xml"), golden() + golden() + "trailing");
    const ProgramRun run = runProgram(dir.path(), {"--help", "other.xml"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "See kelo.xml for output");
    EXPECT_EQ(readFile(dir.file("kelo.xml")), golden());
    EXPECT_FALSE(std::filesystem::exists(dir.file("other.xml")));
}

TEST(Failures, ProgramExitsWithOneWhenTheFileCannotBeWritten) {
    struct FailureCase {
        const char* name;
        std::string expectedOut;
        void (*prepare)(const TempDir&);
        bool removeDir;
    };
    const FailureCase cases[] = {
        {"kelo.xml is a directory", "Unable to open output file",
         [](const TempDir& d) { std::filesystem::create_directory(d.file("kelo.xml")); },
         false},
        {"working directory removed", "Unable to open output file", [](const TempDir&) {},
         true},
        {"disk full", "Unable to write output file",
         [](const TempDir& d) {
             std::filesystem::create_symlink("/dev/full", d.file("kelo.xml"));
         },
         false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        const ProgramRun run = runProgram(dir.path(), {}, c.removeDir);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.expectedOut);
    }
}

} // namespace
