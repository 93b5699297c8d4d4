#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/proc_util.h"
#include "support_test_helpers.h"

namespace {

class SpawnProgram : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        char real[4096];
        ASSERT_NE(nullptr, realpath(dir.path().c_str(), real));
        real_dir = real;
    }

    // Spawns without the start-up check and returns the exit status.
    int run(const char* directory, const char* path, std::vector<const char*> args) {
        args.push_back(nullptr);
        int pid = -1;
        int result = spawn_program(directory, path, static_cast<int>(args.size()) - 1,
                                   const_cast<char* const*>(args.data()), 0, pid);
        if (result != 0 || pid <= 0) return -1000 + result;
        return wait_exit_status(pid);
    }

    TempDir dir;
    std::string real_dir;
};

TEST_F(SpawnProgram, RunsInDirectoryWithArguments) {
    int status = run(dir.path().c_str(), "/bin/sh", {"sh", "-c", "pwd > where; echo \"$0|$1\" > args", "one two", "three"});
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(real_dir + "\n", read_file(dir.file("where")));
    EXPECT_EQ("one two|three\n", read_file(dir.file("args")));
}

TEST_F(SpawnProgram, ChildExitsWithTheSystemErrorNumber) {
    write_file(dir.file("plain"), "");
    const struct {
        std::string directory;
        const char* program;
        int error;
    } cases[] = {
        {dir.file("missing"), "/bin/true", ENOENT},
        {dir.file("plain/sub"), "/bin/true", ENOTDIR},
        {dir.path(), "/nonexistent/program", ENOENT},
        // No search of PATH: a bare name is looked up in the directory.
        {dir.path(), "true", ENOENT},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        int status = run(c.directory.c_str(), c.program, {c.program});
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(WIFEXITED(status)) << c.directory << " " << c.program;
        EXPECT_EQ(c.error, WEXITSTATUS(status)) << c.directory << " " << c.program;
        if (c.directory == dir.path()) {
            EXPECT_EQ("execv: " + std::string(strerror(c.error)) + "\n", err);
        }
    }
}

TEST_F(SpawnProgram, StartUpCheckReportsAnEarlyEnd) {
    char* quick[] = {const_cast<char*>("true"), nullptr};
    int pid = -7;
    EXPECT_EQ(-1, spawn_program(nullptr, "/bin/true", 1, quick, 1, pid));
    EXPECT_EQ(-7, pid);

    char* slow[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
    ASSERT_EQ(0, spawn_program(nullptr, "/bin/sleep", 2, slow, 1, pid));
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_alive(pid));
    EXPECT_EQ(0, kill_process(pid));
    int status = wait_exit_status(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
