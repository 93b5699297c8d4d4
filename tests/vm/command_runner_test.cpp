// The real runner: programs started from their argument lists, output
// capture, standard input, the environment, time-outs that kill the whole
// process group, programs that cannot be started, and values reaching a
// program unchanged.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/error_codes.h"
#include "tests/common/files.h"
#include "tests/common/wait.h"
#include "tests/vm/vm_fixture.h"
#include "vm/command_runner.h"

namespace {

COMMAND_RUNNER& runner = process_runner();

COMMAND command(std::vector<std::string> argv, double timeout_seconds) {
    COMMAND c;
    c.argv = std::move(argv);
    c.timeout_seconds = timeout_seconds;
    return c;
}

// A shell line as a command: the tests' own way to a child that does
// several things.
COMMAND shell(const std::string& line, double timeout_seconds = 10) {
    return command({"sh", "-c", line}, timeout_seconds);
}

// Processes of group `group` that are still running (zombies excluded).
int live_members(int group) {
    int count = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    while (dirent* entry = readdir(proc)) {
        int pid = atoi(entry->d_name);
        if (pid <= 0) continue;
        std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0, pgrp = 0;
        if (sscanf(text.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) != 3) continue;
        if (pgrp == group && state != 'Z' && state != 'X') ++count;
    }
    closedir(proc);
    return count;
}

// The parent's process id in a /proc/<pid>/stat text.
int parent_in_stat(const std::string& stat) {
    size_t close = stat.rfind(')');
    int parent = 0;
    if (close == std::string::npos || sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1) return 0;
    return parent;
}

using ProcessRunnerTest = VmTest;

TEST_F(ProcessRunnerTest, StartsTheProgramItselfFoundThroughThePath) {
    std::string output;
    ASSERT_EQ(0, runner.run(command({"cat", "/proc/self/stat"}, 10), output).status);
    EXPECT_EQ(getpid(), parent_in_stat(output)) << output;
}

// The program gets the caller's environment as it is, every entry kept,
// except for the locale.
TEST_F(ProcessRunnerTest, TheProgramGetsTheCallersEnvironment) {
    SAVED_ENV saved({"KELP-ODD", "KELP_PLAIN"});
    setenv("KELP-ODD", "1", 1);
    setenv("KELP_PLAIN", "2 words", 1);
    std::string output;
    ASSERT_EQ(0, runner.run(command({"env"}, 10), output).status);
    EXPECT_NE(std::string::npos, output.find("\nKELP-ODD=1\n")) << output;
    EXPECT_NE(std::string::npos, output.find("\nKELP_PLAIN=2 words\n")) << output;
}

// A program that cannot be started is that result, with the reason in
// it; nothing else runs in its place.
TEST_F(ProcessRunnerTest, AProgramThatCannotBeStartedIsAFailedStartWithItsReason) {
    SAVED_ENV saved({"PATH"});
    ASSERT_TRUE(write_file("kelp-not-executable", "touch ran\n"));
    setenv("PATH", (slot + ":" + getenv("PATH")).c_str(), 1);
    struct CASE {
        const char* program;
        int reason;
    } cases[] = {{"kelp-missing-tool", ENOENT}, {"kelp-not-executable", EACCES}, {"/nonexistent/tool", ENOENT}};
    for (const CASE& c : cases) {
        std::string output = "stale";
        RUN_RESULT run = runner.run(command({c.program, "--x"}, 10), output);
        EXPECT_EQ(E_FILE_OPEN, run.status) << c.program;
        EXPECT_EQ(c.reason, run.start_errno) << c.program;
        EXPECT_EQ("", output) << c.program;
    }
    EXPECT_EQ(-1, access("ran", F_OK));
}

TEST_F(ProcessRunnerTest, CapturesOutputAndErrorTogetherWhateverTheExitStatus) {
    std::string output = "stale";
    EXPECT_EQ(0, runner.run(shell("echo out; echo err >&2; exit 3"), output).status);
    EXPECT_EQ("out\nerr\n", output);
}

TEST_F(ProcessRunnerTest, GivesTheCommandAnEmptyStandardInput) {
    std::string output;
    EXPECT_EQ(0, runner.run(shell("cat; echo done"), output).status);
    EXPECT_EQ("done\n", output);
}

TEST_F(ProcessRunnerTest, WorksWhenTheCallerHasNoStandardInputOrOutput) {
    int saved_in = dup(STDIN_FILENO);
    int saved_out = dup(STDOUT_FILENO);
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    std::string output;
    int result = runner.run(shell("echo out; echo err >&2; cat"), output).status;
    dup2(saved_in, STDIN_FILENO);
    dup2(saved_out, STDOUT_FILENO);
    close(saved_in);
    close(saved_out);
    EXPECT_EQ(0, result);
    EXPECT_EQ("out\nerr\n", output);
}

TEST_F(ProcessRunnerTest, RunsWithoutTimeLimitWhenGivenNone) {
    std::string output;
    EXPECT_EQ(0, runner.run(shell("sleep 0.2; echo late", 0), output).status);
    EXPECT_EQ("late\n", output);
}

TEST_F(ProcessRunnerTest, KillsAHungCommandWithItsWholeProcessGroup) {
    std::string output;
    // The shell prints its own id, which is the group's id, and leaves a
    // child behind in the same group.
    EXPECT_EQ(E_TIMED_OUT, runner.run(shell("echo $$; sleep 100 & sleep 100", 1), output).status);
    int group = atoi(output.c_str());
    ASSERT_GT(group, 1) << output;
    // The killed children are reaped by whoever adopted them; allow time.
    int members = -1;
    wait_until(
        [&] {
            members = live_members(group);
            return members == 0;
        },
        5);
    EXPECT_EQ(0, members);
}

TEST_F(ProcessRunnerTest, TimesOutACommandThatClosedItsOutputButGoesOn) {
    std::string output;
    EXPECT_EQ(E_TIMED_OUT, runner.run(shell("exec >/dev/null 2>&1; sleep 100", 1), output).status);
}

// A flood is read to its end, but only its start and its end are kept,
// with a line between them that says how much was dropped: the result
// code a long error reply prints last is still there.
TEST_F(ProcessRunnerTest, KeepsTheStartAndTheEndOfAFloodAndSaysWhatWasDropped) {
    const size_t fits = OUTPUT_HEAD_BYTES + OUTPUT_TAIL_BYTES;
    struct CASE {
        size_t printed;  // bytes of 'x' before the last line
        size_t dropped;
    } cases[] = {{fits - 13, 0}, {fits - 12, 1}, {fits + 805687, 805700}};
    for (const CASE& c : cases) {
        std::string output;
        std::string line =
            "head -c " + std::to_string(c.printed) + " /dev/zero | tr '\\000' x; echo '(0x80bb0001)' >&2";
        ASSERT_EQ(0, runner.run(shell(line, 60), output).status) << c.printed;
        const std::string last = "(0x80bb0001)\n";
        std::string whole = std::string(c.printed, 'x') + last;
        if (c.dropped == 0) {
            EXPECT_TRUE(output == whole) << c.printed;
            continue;
        }
        std::string note = "\n[output cut: " + std::to_string(c.dropped) + " more bytes after the first " +
                           std::to_string(OUTPUT_HEAD_BYTES) + " dropped; the last " +
                           std::to_string(OUTPUT_TAIL_BYTES) + " follow]\n";
        std::string kept = whole.substr(0, OUTPUT_HEAD_BYTES) + note + whole.substr(whole.size() - OUTPUT_TAIL_BYTES);
        EXPECT_TRUE(output == kept) << c.printed << ": " << output.size() << " bytes, ending " << output.substr(output.size() - 200);
    }
}

// Texts searched for in the tool's output must not come out translated;
// the caller's character type stays.
TEST_F(ProcessRunnerTest, RunsTheCommandWithUntranslatedMessages) {
    SAVED_ENV saved({"LC_ALL", "LANGUAGE", "LC_MESSAGES", "LC_CTYPE"});
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    setenv("LANGUAGE", "de:fr", 1);
    setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
    std::string output;
    int result = runner.run(shell("echo \"${LC_ALL-none} ${LANGUAGE-none} $LC_MESSAGES $LC_CTYPE\""), output).status;
    EXPECT_EQ(0, result);
    EXPECT_EQ("none none C de_DE.UTF-8\n", output);
}

// A descriptor that someone forgot to make close-on-exec still does not
// reach the command.
TEST_F(ProcessRunnerTest, TheCommandInheritsNoDescriptorAboveTwo) {
    const int leaked = 57;
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(leaked, dup2(fd, leaked));
    close(fd);
    std::string output;
    // Only ls's own directory descriptor besides 0-2.
    int result = runner.run(command({"ls", "/proc/self/fd"}, 10), output).status;
    close(leaked);
    EXPECT_EQ(0, result);
    EXPECT_EQ("0\n1\n2\n3\n", output);
}

// The command starts with no signal blocked and SIGPIPE at its default,
// whatever the caller blocks or ignores.
TEST_F(ProcessRunnerTest, TheCommandStartsWithSignalsAtTheirDefaults) {
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    struct sigaction ignore = {}, old_pipe;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    std::string output;
    EXPECT_EQ(0, runner.run(command({"cat", "/proc/self/status"}, 10), output).status);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_NE(std::string::npos, output.find("\nSigBlk:\t0000000000000000\n")) << output;
    size_t ignored = output.find("\nSigIgn:\t");
    ASSERT_NE(std::string::npos, ignored) << output;
    unsigned long long mask = strtoull(output.c_str() + ignored + 9, nullptr, 16);
    EXPECT_EQ(0u, mask & (1ull << (SIGPIPE - 1)));
}

// Arguments reach the program byte for byte, whatever a shell would have
// made of them.
TEST_F(ProcessRunnerTest, ArgumentsReachTheProgramUnchanged) {
    const std::string values[] = {
        "plain",
        "two words  and\ttab",
        "say \"hi\"",
        "back\\slash\\",
        "$HOME and ${PATH} and $(touch pwned)",
        "`touch pwned` ``",
        "'single' quotes; rm -rf nothing & | > < *",
        "line\nbreak",
        "",
    };
    for (const std::string& value : values) {
        std::string output;
        EXPECT_EQ(0, runner.run(command({"printf", "%s", value}, 10), output).status);
        EXPECT_EQ(value, output);
    }
    EXPECT_EQ(-1, access("pwned", F_OK));
}

}  // namespace
