#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/error_codes.h"
#include "support/proc_util.h"
#include "support/process_watch.h"
#include "support_test_helpers.h"

namespace {

char state_of(int pid) {
    PROC_STAT_LINE line;
    return stat_of(pid, line) ? line.state : 0;
}

[[noreturn]] int sleep_forever() {
    for (;;) pause();
}

// Two sleeping children, the second with a sleeping child of its own.
CHILD_TREE make_tree(Children& children) {
    return fork_child_tree(children, [] { sleep_forever(); });
}

TEST(ListDescendants, DepthFirstWithParentsFirst) {
    Children children;
    CHILD_TREE tree = make_tree(children);
    ASSERT_GT(tree.grandchild, 0);
    std::vector<int> expected;
    for (int pid : {std::min(tree.first, tree.second), std::max(tree.first, tree.second)}) {
        expected.push_back(pid);
        if (pid == tree.second) expected.push_back(tree.grandchild);
    }
    // The grandchild may take a moment to appear under its parent.
    std::vector<int> ids;
    EXPECT_TRUE(wait_until([&] {
        list_descendants(getpid(), ids);
        return ids == expected;
    }));

    list_descendants(tree.second, ids);
    EXPECT_EQ(std::vector<int>{tree.grandchild}, ids);
    list_descendants(tree.grandchild, ids);
    EXPECT_TRUE(ids.empty());
    ids = {1, 2, 3};
    list_descendants(vanished_pid(), ids);
    EXPECT_TRUE(ids.empty());
}

TEST(StopOrContinueDescendants, StopsAndResumesTheWholeTree) {
    Children children;
    CHILD_TREE tree = make_tree(children);
    ASSERT_GT(tree.grandchild, 0);
    const std::vector<int> all = {tree.first, tree.second, tree.grandchild};
    ASSERT_TRUE(wait_until([&] {
        std::vector<int> ids;
        list_descendants(getpid(), ids);
        return ids.size() == 3;
    }));

    stop_or_continue_descendants(false);
    for (int pid : all) EXPECT_TRUE(wait_until([&] { return state_of(pid) == 'T'; })) << pid;
    stop_or_continue_descendants(true);
    for (int pid : all) EXPECT_TRUE(wait_until([&] { return state_of(pid) == 'S'; })) << pid;
}

TEST(StopOrContinueProcess, SignalsOneProcess) {
    Children children;
    pid_t pid = children.fork_child(sleep_forever);
    EXPECT_EQ(0, stop_or_continue_process(pid, false));
    EXPECT_TRUE(wait_until([&] { return state_of(pid) == 'T'; }));
    EXPECT_EQ(0, stop_or_continue_process(pid, true));
    EXPECT_TRUE(wait_until([&] { return state_of(pid) == 'S'; }));
    EXPECT_EQ(-1, stop_or_continue_process(vanished_pid(), true));
}

// Waits for a process that signalled itself or exited; a stop shows too.
int status_of_sandboxed(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        // Its own process group: a signal to "group 0" reaches only it.
        setpgid(0, 0);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return status;
}

// Id 0 would address the caller's whole process group; it addresses nothing.
TEST(ProcessControl, IdZeroSignalsNoGroup) {
    int status = status_of_sandboxed([] { return kill_process(0) == E_KILL_CALL ? 0 : 1; });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    status = status_of_sandboxed([] { return stop_or_continue_process(0, false) == -1 ? 0 : 1; });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(process_alive(0));
}

TEST(TerminateDescendants, WithoutChildSignalsEveryDescendant) {
    Children children;
    CHILD_TREE tree = make_tree(children);
    ASSERT_GT(tree.grandchild, 0);
    ASSERT_TRUE(wait_until([&] {
        std::vector<int> ids;
        list_descendants(getpid(), ids);
        return ids.size() == 3;
    }));
    terminate_descendants(0);
    // The grandchild is handed to this process (a subreaper) when its
    // parent ends, so all three are reaped here.
    for (pid_t pid : {tree.first, tree.second, tree.grandchild}) {
        int status = wait_exit_status(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << pid << " " << status;
        children.forget(pid);
    }
}

TEST(TerminateDescendants, WithChildReturnsOnceItHasEnded) {
    Children children;
    pid_t pid = children.fork_child(sleep_forever);
    terminate_descendants(pid);
    // Already reaped by the wait for it.
    int status;
    EXPECT_EQ(-1, waitpid(pid, &status, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
    children.forget(pid);
}

TEST(NiceForPriority, MapsClassesAndDefaultsToZero) {
    const struct {
        int priority_class, nice;
    } cases[] = {{1, 19}, {2, 10}, {3, 0}, {4, -10}, {5, -16}, {0, 0}, {6, 0}, {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(c.nice, nice_for_priority(c.priority_class)) << c.priority_class;
}

TEST(ProcessAlive, TellsLiveFromVanished) {
    EXPECT_TRUE(process_alive(getpid()));
    EXPECT_TRUE(process_alive(1));
    EXPECT_FALSE(process_alive(vanished_pid()));
    EXPECT_FALSE(process_alive(-5));
}

// A process that has ended is over before anyone reaps it. The watch,
// which takes a descriptor of the process while it runs, answers alike,
// and again when it moves on to other processes.
TEST(ProcessEnded, CountsAZombieAsEnded) {
    Children children;
    pid_t running = children.fork_child(sleep_forever);
    pid_t zombie = fork();
    if (zombie == 0) sleep_forever();
    ASSERT_GT(zombie, 0);
    PROCESS_WATCH watch;
    EXPECT_FALSE(watch.ended(zombie));
    EXPECT_FALSE(process_ended(zombie));
    kill(zombie, SIGKILL);
    siginfo_t info;
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT));  // ended, not reaped
    EXPECT_TRUE(process_alive(zombie));
    EXPECT_TRUE(process_ended(zombie));
    EXPECT_TRUE(watch.ended(zombie));
    waitpid(zombie, nullptr, 0);
    EXPECT_TRUE(process_ended(zombie));
    EXPECT_TRUE(watch.ended(zombie));
    for (int pid : {static_cast<int>(running), static_cast<int>(getpid()), 0}) {
        EXPECT_FALSE(process_ended(pid)) << pid;
        EXPECT_FALSE(watch.ended(pid)) << pid;
    }
    EXPECT_TRUE(process_ended(vanished_pid()));
    EXPECT_TRUE(watch.ended(vanished_pid()));
}

TEST(KillProcess, KillsAndAcceptsVanished) {
    Children children;
    pid_t pid = children.fork_child(sleep_forever);
    EXPECT_EQ(0, kill_process(pid));
    int status = wait_exit_status(pid);
    children.forget(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(0, kill_process(pid));
}

TEST(WaitExitStatus, ReturnsRawStatusOrMinusOne) {
    pid_t pid = fork();
    if (pid == 0) _exit(7);
    int status = wait_exit_status(pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));
    EXPECT_EQ(-1, wait_exit_status(pid));
}

}  // namespace
