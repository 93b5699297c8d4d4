#include "wrapper/info_options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

namespace {

// Answers `argument` in a child process whose standard output goes to
// `out_path` and standard error to `err_path`; the child's exit status.
int answer_in_child(const char* argument, const std::string& out_path, const std::string& err_path) {
    fflush(stdout);  // nothing of this process's output is left for the child to write
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        const char* argv[] = {"kelpvisor", argument, nullptr};
        _exit(answer_info_request(2, argv));
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An answer that could not be written is a failure the caller can see:
// the exit status says so, and standard error why.
TEST(InfoOptions, AnswerIsWrittenOrTheExitStatusSaysItWasNot) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string out = dir.file("out"), err = dir.file("err");
    for (const char* argument : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(0, answer_in_child(argument, out, err));
        EXPECT_NE(read_file(out).find("kelpvisor"), std::string::npos);
        EXPECT_EQ("", read_file(err));

        if (!file_exists("/dev/full")) continue;
        EXPECT_EQ(1, answer_in_child(argument, "/dev/full", err));
        EXPECT_EQ("kelpvisor: cannot write the answer: No space left on device\n", read_file(err));
    }
}

TEST(InfoOptions, OtherArgumentsAreNoRequest) {
    const char* none[] = {"kelpvisor", nullptr};
    EXPECT_EQ(-1, answer_info_request(1, none));
    const char* later[] = {"kelpvisor", "--trickle", "--help", nullptr};
    EXPECT_EQ(-1, answer_info_request(3, later));
}

}  // namespace
