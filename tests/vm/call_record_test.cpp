// The record of the call in flight: the real runner notes the process it
// started, and a later run waits for a recorded call that still runs, ends
// its group at its time limit, and passes over a record whose process id
// now names another process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/common/files.h"
#include "tests/common/temp_dir.h"
#include "vm/call_record.h"
#include "vm/command_runner.h"

namespace {

class CallRecordTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(in_dir_.entered()); }

    // A child running `seconds` of sleep as the leader of its own process
    // group, as the runner starts a call; noted in the record with `limit`.
    pid_t start_call(const char* seconds, double limit) {
        double before = boot_clock_seconds();
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            execlp("sleep", "sleep", seconds, static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid);
        record_.note({pid, before, boot_clock_seconds(), limit});
        return pid;
    }

    // The child's wait status once it has ended; -1 while it runs.
    static int ended_status(pid_t pid) {
        int status = 0;
        return waitpid(pid, &status, WNOHANG) == pid ? status : -1;
    }

    TempDir dir_;
    ScopedChdir in_dir_{dir_.path()};
    CALL_RECORD record_;
};

TEST_F(CallRecordTest, TheRunnerNotesTheProcessItStarted) {
    COMMAND command;
    command.argv = {"sh", "-c", "echo $$"};
    command.timeout_seconds = 10;
    command.record = &record_;
    std::string output;
    ASSERT_EQ(0, process_runner().run(command, output).status);
    int group = 0;
    double limit = 0;
    ASSERT_EQ(2, sscanf(read_file(CALL_RECORD::FILE_NAME).c_str(), "call group=%d after=%*f before=%*f limit=%lf",
                        &group, &limit));
    EXPECT_EQ(atoi(output.c_str()), group);
    EXPECT_EQ(10, limit);
    CALL_IN_FLIGHT call;
    EXPECT_FALSE(recorded_call_running(call)) << "the call has ended";
}

TEST_F(CallRecordTest, ACallThatEndsWithinItsLimitIsWaitedFor) {
    pid_t pid = start_call("0.3", 30);
    CALL_IN_FLIGHT call;
    ASSERT_TRUE(recorded_call_running(call));
    EXPECT_EQ(pid, call.group);
    end_recorded_call(45);
    int status = ended_status(pid);
    ASSERT_NE(-1, status) << "returned before the call ended";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the call was killed: " << status;
}

TEST_F(CallRecordTest, ACallPastItsLimitHasItsGroupKilled) {
    pid_t pid = start_call("60", 0.3);
    end_recorded_call(45);
    int status = ended_status(pid);
    ASSERT_NE(-1, status) << "the call still runs";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// A process id taken over by another process, or a record not whole, is no
// call: nothing is waited for and nothing killed.
TEST_F(CallRecordTest, ARecordOfAnotherProcessIsPassedOver) {
    pid_t pid = start_call("60", 60);
    CALL_IN_FLIGHT call;
    ASSERT_TRUE(recorded_call_running(call));
    const CALL_IN_FLIGHT others[] = {
        {pid, call.started_after - 100, call.started_before - 100, 60},  // started at another time
        {getpid(), call.started_after, call.started_before, 60},        // leads no group of its own
    };
    for (const CALL_IN_FLIGHT& other : others) {
        record_.note(other);
        EXPECT_FALSE(recorded_call_running(call));
        end_recorded_call(45);
        EXPECT_EQ(-1, ended_status(pid));
    }
    write_file(CALL_RECORD::FILE_NAME, "call group=" + std::to_string(pid) + " after=");
    EXPECT_FALSE(recorded_call_running(call));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace
