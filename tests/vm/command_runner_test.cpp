// The real runner: plain lines started without a shell and behaving as
// through it, output capture, standard input, time-outs that kill the
// whole process group, and quoted values reaching a command unchanged.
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
#include "tests/common/child_process.h"
#include "tests/common/files.h"
#include "tests/common/wait.h"
#include "tests/vm/vm_fixture.h"
#include "vm/command_runner.h"
#include "vm/vbox_vm.h"

namespace {

COMMAND_RUNNER& runner = shell_command_runner();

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

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

using ShellCommandRunnerTest = VmTest;

TEST_F(ShellCommandRunnerTest, StartsAPlainLineWithoutAShellAndShellSyntaxThroughOne) {
    std::string output;
    ASSERT_EQ(0, runner.run("cat /proc/self/stat", output, 10));
    EXPECT_EQ(getpid(), parent_in_stat(output)) << output;
    ASSERT_EQ(0, runner.run("cat /proc/self/stat; :", output, 10));
    int parent = parent_in_stat(output);
    EXPECT_NE(getpid(), parent) << output;
    EXPECT_NE(0, parent) << output;
}

// A program started directly gets the variables the shell would hand on:
// it drops names it cannot hold and sets PWD to the current directory.
TEST_F(ShellCommandRunnerTest, APlainLineSeesTheEnvironmentTheShellWouldGiveIt) {
    SAVED_ENV saved({"LC_ALL", "LANGUAGE", "PWD", "KELP-ODD", "KELP_PLAIN"});
    setenv("LC_ALL", "C", 1);
    unsetenv("LANGUAGE");
    setenv("PWD", "/", 1);
    setenv("KELP-ODD", "1", 1);
    setenv("KELP_PLAIN", "2", 1);
    std::string output;
    ASSERT_EQ(0, runner.run("env", output, 10));
    EXPECT_EQ(sorted_lines(shell_output("env")), sorted_lines(output));
    EXPECT_NE(std::string::npos, output.find("KELP_PLAIN=2\n")) << output;
}

// A program that cannot be started directly leaves the line to the shell,
// whose messages and ways of running it stay what they were.
TEST_F(ShellCommandRunnerTest, AProgramThatCannotBeStartedGivesWhatTheShellGives) {
    SAVED_ENV saved({"PATH"});
    ASSERT_TRUE(write_file("kelp-not-executable", "echo should not run\n"));
    ASSERT_TRUE(write_file("kelp-no-interpreter-line", "echo run by the shell \"$0\"\n"));
    ASSERT_EQ(0, chmod("kelp-no-interpreter-line", 0755));
    setenv("PATH", (slot + ":" + getenv("PATH")).c_str(), 1);
    for (const char* line : {"kelp-missing-tool --x", "kelp-not-executable", "kelp-no-interpreter-line"}) {
        std::string expected = shell_output(line);
        ASSERT_FALSE(expected.empty()) << line;
        std::string output;
        EXPECT_EQ(0, runner.run(line, output, 10)) << line;
        EXPECT_EQ(expected, output) << line;
    }
}

TEST_F(ShellCommandRunnerTest, CapturesOutputAndErrorTogetherWhateverTheExitStatus) {
    std::string output = "stale";
    EXPECT_EQ(0, runner.run("echo out; echo err >&2; exit 3", output, 10));
    EXPECT_EQ("out\nerr\n", output);
}

TEST_F(ShellCommandRunnerTest, GivesTheCommandAnEmptyStandardInput) {
    std::string output;
    EXPECT_EQ(0, runner.run("cat; echo done", output, 10));
    EXPECT_EQ("done\n", output);
}

TEST_F(ShellCommandRunnerTest, WorksWhenTheCallerHasNoStandardInputOrOutput) {
    int saved_in = dup(STDIN_FILENO);
    int saved_out = dup(STDOUT_FILENO);
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    std::string output;
    int result = runner.run("echo out; echo err >&2; cat", output, 10);
    dup2(saved_in, STDIN_FILENO);
    dup2(saved_out, STDOUT_FILENO);
    close(saved_in);
    close(saved_out);
    EXPECT_EQ(0, result);
    EXPECT_EQ("out\nerr\n", output);
}

TEST_F(ShellCommandRunnerTest, RunsWithoutTimeLimitWhenGivenNone) {
    std::string output;
    EXPECT_EQ(0, runner.run("sleep 0.2; echo late", output, 0));
    EXPECT_EQ("late\n", output);
}

TEST_F(ShellCommandRunnerTest, KillsAHungCommandWithItsWholeProcessGroup) {
    std::string output;
    // The shell prints its own id, which is the group's id, and leaves a
    // child behind in the same group.
    EXPECT_EQ(E_TIMED_OUT, runner.run("echo $$; sleep 100 & sleep 100", output, 1));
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

TEST_F(ShellCommandRunnerTest, TimesOutACommandThatClosedItsOutputButGoesOn) {
    std::string output;
    EXPECT_EQ(E_TIMED_OUT, runner.run("exec >/dev/null 2>&1; sleep 100", output, 1));
}

// A flood is read to its end, but only the first MAX_OUTPUT_BYTES are
// kept, followed by a line that says how much was dropped.
TEST_F(ShellCommandRunnerTest, KeepsABoundedPartOfAFloodAndSaysSo) {
    std::string output;
    const size_t printed = MAX_OUTPUT_BYTES + 805696;
    EXPECT_EQ(0, runner.run("head -c " + std::to_string(printed) + " /dev/zero | tr '\\000' x; echo end >&2", output,
                            60));
    ASSERT_GT(output.size(), MAX_OUTPUT_BYTES);
    EXPECT_EQ(std::string(MAX_OUTPUT_BYTES, 'x'), output.substr(0, MAX_OUTPUT_BYTES));
    EXPECT_EQ("\n[output cut: 805700 more bytes after the first 4194304 dropped]\n",
              output.substr(MAX_OUTPUT_BYTES));
}

// Texts searched for in the tool's output must not come out translated.
TEST_F(ShellCommandRunnerTest, RunsTheCommandInTheCLocale) {
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    setenv("LANGUAGE", "de:fr", 1);
    setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
    std::string output;
    int result = runner.run("echo \"$LC_ALL ${LANGUAGE-none} $LC_MESSAGES\"", output, 10);
    unsetenv("LC_ALL");
    unsetenv("LANGUAGE");
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(0, result);
    EXPECT_EQ("C none de_DE.UTF-8\n", output);
}

// A descriptor that someone forgot to make close-on-exec still does not
// reach the command.
TEST_F(ShellCommandRunnerTest, TheCommandInheritsNoDescriptorAboveTwo) {
    const int leaked = 57;
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(leaked, dup2(fd, leaked));
    close(fd);
    std::string output;
    int result = runner.run("for fd in 0 1 2 57; do [ -e /proc/$$/fd/$fd ] && echo $fd; done", output, 10);
    EXPECT_EQ(0, result);
    EXPECT_EQ("0\n1\n2\n", output);
    // Started directly: only ls's own directory descriptor besides 0-2.
    result = runner.run("ls /proc/self/fd", output, 10);
    close(leaked);
    EXPECT_EQ(0, result);
    EXPECT_EQ("0\n1\n2\n3\n", output);
}

// The command starts with no signal blocked and SIGPIPE at its default,
// whatever the caller blocks or ignores, started directly or by the shell.
TEST_F(ShellCommandRunnerTest, TheCommandStartsWithSignalsAtTheirDefaults) {
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    struct sigaction ignore = {}, old_pipe;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    for (const char* line : {"cat /proc/self/status", "cat /proc/self/status; :"}) {
        std::string output;
        EXPECT_EQ(0, runner.run(line, output, 10)) << line;
        EXPECT_NE(std::string::npos, output.find("\nSigBlk:\t0000000000000000\n")) << line << "\n" << output;
        size_t ignored = output.find("\nSigIgn:\t");
        ASSERT_NE(std::string::npos, ignored) << output;
        unsigned long long mask = strtoull(output.c_str() + ignored + 9, nullptr, 16);
        EXPECT_EQ(0u, mask & (1ull << (SIGPIPE - 1))) << line;
    }
    sigaction(SIGPIPE, &old_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Values with characters the shell would otherwise interpret, passed
// between double quotes to printf so that nothing can run as a command.
TEST_F(ShellCommandRunnerTest, QuotedValuesReachTheCommandUnchanged) {
    const std::string values[] = {
        "plain",
        "two words  and\ttab",
        "say \"hi\"",
        "back\\slash\\",
        "$HOME and ${PATH} and $(touch pwned)",
        "`touch pwned` ``",
        "\\\"$`",
        "'single' quotes; rm -rf nothing & | > <",
        "",
    };
    for (const std::string& value : values) {
        std::string output;
        EXPECT_EQ(0, runner.run("printf '%s' \"" + vboxmanage::quote_value(value) + "\"", output, 10));
        EXPECT_EQ(value, output);
    }
    EXPECT_EQ(-1, access("pwned", F_OK));
}

TEST_F(ShellCommandRunnerTest, QuotingEscapesOnlyTheFourSpecialCharacters) {
    EXPECT_EQ("/var/lib/slots/3/vm_image.vdi", vboxmanage::quote_value("/var/lib/slots/3/vm_image.vdi"));
    EXPECT_EQ("a\\\"b\\$c\\`d\\\\e", vboxmanage::quote_value("a\"b$c`d\\e"));
}

}  // namespace
