#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/proc_util.h"
#include "support_test_helpers.h"

namespace {

// A stat line as the kernel writes it (52 fields; the first 39 are read).
const char sample_line[] =
    "4242 (my cmd) R 17 4243 4244 34816 4245 4194560 1000 20 30 4 250 50 7 8 39 19 3 0 98765 10485760 "
    "300 4294967295 4194304 4198400 3221225472 3221225000 134512640 0 1 4096 16384 0 0 0 17 2 0 0 0 0 0 0 "
    "0 0 0 0 0 0 0\n";

TEST(ParseProcStatLine, ReadsAllThirtyNineFields) {
    PROC_STAT_LINE line;
    ASSERT_EQ(0, parse_proc_stat_line(line, sample_line));
    EXPECT_EQ(4242, line.pid);
    EXPECT_STREQ("my cmd", line.command);
    EXPECT_EQ('R', line.state);
    EXPECT_EQ(17, line.parent_pid);
    EXPECT_EQ(4243, line.process_group);
    EXPECT_EQ(4244, line.session_id);
    EXPECT_EQ(34816, line.terminal);
    EXPECT_EQ(4245, line.terminal_process_group);
    EXPECT_EQ(4194560u, line.flags);
    EXPECT_EQ(1000u, line.minor_faults);
    EXPECT_EQ(30u, line.major_faults);
    EXPECT_EQ(250u, line.user_time);
    EXPECT_EQ(50u, line.system_time);
    EXPECT_EQ(7, line.child_user_time);
    EXPECT_EQ(39, line.priority);
    EXPECT_EQ(19, line.nice);
    EXPECT_EQ(3, line.thread_count);
    EXPECT_EQ(98765u, line.start_time);
    EXPECT_EQ(10485760u, line.virtual_size);
    EXPECT_EQ(300, line.resident_pages);
    EXPECT_EQ(3221225472u, line.start_stack);
    EXPECT_EQ(4096u, line.ignored_signals);
    EXPECT_EQ(16384u, line.caught_signals);
    EXPECT_EQ(17, line.exit_signal);
    EXPECT_EQ(2, line.processor);
}

TEST(ParseProcStatLine, RejectsIncompleteAndMalformedLines) {
    std::string fields(sample_line);
    // Cut after the 38th field.
    size_t cut = 0;
    for (int blanks = 0; blanks < 39; cut++) {
        if (fields[cut] == ' ') blanks++;
    }
    const std::string cases[] = {
        "",
        "4242",
        fields.substr(0, cut),
        // A closing parenthesis inside the command ends it early.
        "4242 (a)b) R 17" + fields.substr(fields.find(" R 17") + 5),
        "4242 my cmd R 17" + fields.substr(fields.find(" R 17") + 5),
        "x (my cmd) R 17" + fields.substr(fields.find(" R 17") + 5),
        // A command longer than the record's buffer is not overrun.
        "4242 (" + std::string(400, 'c') + ") R 17" + fields.substr(fields.find(" R 17") + 5),
    };
    for (const std::string& text : cases) {
        PROC_STAT_LINE line;
        EXPECT_NE(0, parse_proc_stat_line(line, text.c_str())) << text;
    }
}

std::string comm_of(int pid) {
    std::string text = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A child that names itself and then waits to be killed (or burns CPU).
pid_t named_child(Children& children, const char* name, bool burn = false, int nice_value = 0) {
    pid_t pid = children.fork_child([=] {
        prctl(PR_SET_NAME, name);
        if (nice_value) setpriority(PRIO_PROCESS, 0, nice_value);
        if (burn) burn_cpu_forever();
        for (;;) pause();
        return 0;
    });
    wait_until([&] { return comm_of(pid) == name; });
    return pid;
}

TEST(ProcStatCpuSeconds, ReadsTimesOfOwnProcessAndNothingForVanished) {
    PROC_STAT_LINE before;
    ASSERT_TRUE(stat_of(getpid(), before));
    double seconds = proc_stat_cpu_seconds(getpid());
    PROC_STAT_LINE after;
    ASSERT_TRUE(stat_of(getpid(), after));
    EXPECT_GE(seconds, (before.user_time + before.system_time) / 100.0 - 1e-9);
    EXPECT_LE(seconds, (after.user_time + after.system_time) / 100.0 + 1e-9);

    EXPECT_EQ(0, proc_stat_cpu_seconds(vanished_pid()));
}

// Blanks in a command name must not shift the time fields.
TEST(ProcStatCpuSeconds, CommandWithBlanksReadsTheRightFields) {
    Children children;
    pid_t pid = named_child(children, "a b c d e", true);
    PROC_STAT_LINE line;
    ASSERT_TRUE(wait_until([&] { return stat_of(pid, line) && line.user_time + line.system_time >= 20; }));
    double low = (line.user_time + line.system_time) / 100.0;
    double seconds = proc_stat_cpu_seconds(pid);
    ASSERT_TRUE(stat_of(pid, line));
    double high = (line.user_time + line.system_time) / 100.0;
    EXPECT_GE(seconds, low - 1e-9);
    EXPECT_LE(seconds, high + 1e-9);
}

TEST(ProcinfoSetup, RecordsOwnProcessAndLinksChildren) {
    Children children;
    pid_t plain = named_child(children, "plain sleeper");
    pid_t app = named_child(children, "my VeLiX task");
    pid_t odd = named_child(children, "odd)name");
    pid_t low = named_child(children, "low priority", false, 19);
    PROC_STAT_LINE line;
    ASSERT_TRUE(wait_until([&] { return stat_of(low, line) && line.nice == 19; }));

    PROC_TABLE table;
    EXPECT_EQ(0, procinfo_setup(table));
    ASSERT_EQ(1u, table.count(getpid()));
    const PROC_RECORD& self = table[getpid()];
    EXPECT_EQ(getppid(), self.parent_pid);
    EXPECT_EQ(comm_of(getpid()), self.command);
    EXPECT_TRUE(self.counts_as_app);
    EXPECT_FALSE(self.visited);
    EXPECT_GT(self.virtual_bytes, 0);
    EXPECT_GT(self.resident_bytes, 0);
    double pages = self.resident_bytes / static_cast<double>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(pages, static_cast<double>(static_cast<long long>(pages)));
    EXPECT_EQ(0, self.resident_bytes_smoothed);
    EXPECT_EQ(0, self.page_fault_rate);

    // Children in ascending pid order, without the one that does not parse.
    std::vector<int> expected = {plain, app, low};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, self.children);
    EXPECT_EQ(0u, table.count(odd));
    EXPECT_TRUE(process_alive(odd));

    EXPECT_FALSE(table[plain].counts_as_app);
    EXPECT_FALSE(table[plain].low_priority);
    EXPECT_EQ(getpid(), table[plain].parent_pid);
    EXPECT_STREQ("plain sleeper", table[plain].command);
    EXPECT_TRUE(table[app].counts_as_app);
    EXPECT_TRUE(table[low].low_priority);
    for (const auto& entry : table) EXPECT_EQ(entry.first, entry.second.pid);
}

}  // namespace
