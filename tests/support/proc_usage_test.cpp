#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "support/error_codes.h"
#include "support/proc_util.h"
#include "support_test_helpers.h"

namespace {

PROC_RECORD record(int pid, int parent, double user, double system, double virtual_bytes, double resident,
                   std::vector<int> children, const char* command = "proc") {
    PROC_RECORD r;
    r.pid = pid;
    r.parent_pid = parent;
    r.user_seconds = user;
    r.system_seconds = system;
    r.virtual_bytes = virtual_bytes;
    r.resident_bytes = resident;
    r.children = children;
    strcpy(r.command, command);
    return r;
}

// Root 10 with children 11 and 12, and 13 below 12; the others are
// unrelated. Times are powers of two so that every sum is exact.
PROC_TABLE sample_table() {
    PROC_TABLE table;
    table[10] = record(10, 1, 1, 0.5, 100, 50, {11, 12});
    table[11] = record(11, 10, 2, 0.25, 300, 20, {});
    table[12] = record(12, 10, 4, 1, 50, 80, {13});
    table[13] = record(13, 12, 8, 2, 200, 10, {});
    table[20] = record(20, 1, 16, 4, 1000, 1000, {}, "VBoxSVC");
    table[21] = record(21, 1, 32, 0, 7, 3, {}, "plain");
    table[22] = record(22, 1, 64, 0, 1, 1, {});
    table[22].low_priority = true;
    table[23] = record(23, 1, 128, 0, 1, 1, {}, "graphics_app");
    table[24] = record(24, 1, 256, 0, 1, 1, {}, "/usr/bin/VBoxXPCOMIPCD");
    table[25] = record(25, 1, 512, 0, 2, 2, {}, "graphics_app2");
    return table;
}

TEST(CollectAppUsage, SumsTreeTimesAndKeepsLargestMemory) {
    PROC_TABLE table = sample_table();
    PROC_RECORD total;
    total.pid = 10;
    collect_app_usage(total, nullptr, table, "graphics_app");
    EXPECT_EQ(15, total.user_seconds);
    EXPECT_EQ(3.75, total.system_seconds);
    // The root's own figures, raised by its largest descendant's.
    EXPECT_EQ(300, total.virtual_bytes);
    EXPECT_EQ(80, total.resident_bytes);
    for (int pid : {10, 11, 12, 13}) {
        EXPECT_TRUE(table[pid].counts_as_app) << pid;
        EXPECT_TRUE(table[pid].visited) << pid;
    }
    // The graphics program counts as the application but adds nothing.
    EXPECT_TRUE(table[23].counts_as_app);
    EXPECT_FALSE(table[23].visited);
    for (int pid : {20, 21, 22, 24, 25}) EXPECT_FALSE(table[pid].counts_as_app) << pid;

    PROC_RECORD other;
    other.pid = 99;
    other.user_seconds = 1000;
    collect_other_usage(other, table);
    EXPECT_EQ(0, other.pid);
    EXPECT_EQ(32 + 512, other.user_seconds);
    EXPECT_EQ(0, other.system_seconds);
    EXPECT_EQ(9, other.virtual_bytes);
    EXPECT_EQ(5, other.resident_bytes);
}

TEST(CollectAppUsage, ListedProcessesAddTheirOwnFigures) {
    PROC_TABLE table = sample_table();
    PROC_RECORD total;
    total.pid = 99;
    const std::vector<int> others = {12, 21};
    collect_app_usage(total, &others, table, nullptr);
    EXPECT_EQ(4 + 8 + 32, total.user_seconds);
    EXPECT_EQ(1 + 2, total.system_seconds);
    // 12 raised to its child's 200, then 21 added.
    EXPECT_EQ(200 + 7, total.virtual_bytes);
    EXPECT_EQ(80 + 3, total.resident_bytes);
    EXPECT_FALSE(table[10].counts_as_app);
    EXPECT_FALSE(table[11].counts_as_app);
    EXPECT_FALSE(table[23].counts_as_app);
}

TEST(CollectAppUsage, VisitedChildEndsItsLevel) {
    PROC_TABLE table;
    table[30] = record(30, 1, 1, 0, 1, 1, {31, 32});
    table[31] = record(31, 30, 2, 0, 1, 1, {});
    table[32] = record(32, 30, 4, 0, 1, 1, {});
    table[31].visited = true;
    PROC_RECORD total;
    total.pid = 30;
    collect_app_usage(total, nullptr, table, nullptr);
    EXPECT_EQ(1, total.user_seconds);
    EXPECT_FALSE(table[32].counts_as_app);
}

double cpu_of(const std::vector<int>& pids) {
    double sum = 0;
    for (int pid : pids) sum += proc_stat_cpu_seconds(pid);
    return sum;
}

// A real tree: this process, two children, a grandchild below the second
// child and a child forked by another thread of this process (which stays
// alive, so that the child is that thread's and not the main thread's),
// all burning CPU until each has used a measurable amount. The walk from
// the root and the scan of every process measure the same.
TEST(CpuTimeOfProcessTree, CoversRootChildrenGrandchildAndAThreadsChild) {
    Children children;
    const CHILD_TREE forked = fork_child_tree(children, burn_cpu_forever);
    const pid_t second = forked.second, grandchild = forked.grandchild;
    ASSERT_GT(grandchild, 0);
    std::atomic<pid_t> threads_child{0};
    std::atomic<bool> measured{false};
    std::thread forking([&] {
        threads_child = children.fork_child([] {
            burn_cpu_forever();
            return 0;
        });
        while (!measured) usleep(1000);
    });
    ASSERT_TRUE(wait_until([&] { return threads_child > 0; }));

    const std::vector<int> tree = {getpid(), forked.first, second, grandchild, threads_child};
    const double enough = 0.2;
    bool burnt = wait_until([&] {
        volatile unsigned long spin = 0;
        for (int i = 0; i < 1000000; i++) spin = spin + 1;
        for (int pid : tree) {
            if (proc_stat_cpu_seconds(pid) < enough) return false;
        }
        return true;
    });

    // CPU times only grow, so the tree's total lies between the sums read
    // just before and just after; a process left out would put it at least
    // `enough` below the first sum.
    for (double (*measure)(int) : {cpu_time_of_process_tree, cpu_time_of_process_tree_scan}) {
        SCOPED_TRACE(measure == cpu_time_of_process_tree ? "walk" : "scan");
        EXPECT_TRUE(burnt);
        double before = cpu_of(tree);
        double total = measure(getpid());
        double after = cpu_of(tree);
        EXPECT_GE(total, before - 1e-6);
        EXPECT_LE(total, after + 1e-6);

        before = cpu_of({second, grandchild});
        double subtree = measure(second);
        after = cpu_of({second, grandchild});
        EXPECT_GE(subtree, before - 1e-6);
        EXPECT_LE(subtree, after + 1e-6);
        EXPECT_EQ(0, measure(vanished_pid()));
    }
    measured = true;
    forking.join();
}

TEST(ProcessCpuSeconds, GrowsWithWork) {
    double start = -1;
    ASSERT_EQ(0, process_cpu_seconds(start));
    EXPECT_GE(start, 0);
    EXPECT_TRUE(wait_until([&] {
        volatile unsigned long spin = 0;
        for (int i = 0; i < 1000000; i++) spin = spin + 1;
        double now = 0;
        return process_cpu_seconds(now) == 0 && now >= start + 0.05;
    }));
}

}  // namespace
