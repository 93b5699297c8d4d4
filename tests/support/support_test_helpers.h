// Helpers for the support library's tests: child processes that are always
// killed and reaped, whatever the test's outcome, a busy child, a small
// tree of children, a process's parsed stat line, and a file lock tried
// from another process. The temporary directory, file and wait helpers
// come from tests/common.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/file_util.h"
#include "support/proc_util.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wait.h"

// Spins until killed. The volatile counter keeps the loop from being
// optimised away.
[[noreturn]] inline void burn_cpu_forever() {
    volatile unsigned long counter = 0;
    for (;;) counter = counter + 1;
}

// Child processes of one test: killed with SIGKILL and reaped when the
// object goes away. The test process becomes a subreaper, so grandchildren
// orphaned on the way are reaped here too.
class Children {
public:
    Children() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Children() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
        // Orphaned grandchildren that were handed to this process.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;

    // Forks a child that runs `body` and then exits with its result.
    pid_t fork_child(const std::function<int()>& body) {
        pid_t pid = fork();
        if (pid == 0) _exit(body());
        if (pid > 0) pids_.push_back(pid);
        return pid;
    }

    // A process that is not a child (a grandchild) but must also be killed.
    void adopt(pid_t pid) { pids_.push_back(pid); }

    // Forgets a child the test has reaped itself.
    void forget(pid_t pid) {
        for (auto it = pids_.begin(); it != pids_.end(); ++it) {
            if (*it == pid) {
                pids_.erase(it);
                return;
            }
        }
    }

private:
    std::vector<pid_t> pids_;
};

// Two children of this process, the second with a child of its own.
struct CHILD_TREE {
    pid_t first = 0, second = 0, grandchild = 0;
};

// Forks the tree; all three processes run `run_forever` until `children`
// kills them. The grandchild is adopted by `children`; its pid is 0 if it
// could not be learnt.
inline CHILD_TREE fork_child_tree(Children& children, void (*run_forever)()) {
    CHILD_TREE tree;
    tree.first = children.fork_child([=]() -> int {
        run_forever();
        return 0;
    });
    int report[2];
    if (pipe(report) != 0) {
        ADD_FAILURE() << "pipe failed";
        return tree;
    }
    tree.second = children.fork_child([&] {
        close(report[0]);
        pid_t grandchild = fork();
        if (grandchild == 0) run_forever();
        if (write(report[1], &grandchild, sizeof(grandchild)) != sizeof(grandchild)) return 1;
        run_forever();
        return 0;
    });
    close(report[1]);
    if (read(report[0], &tree.grandchild, sizeof(tree.grandchild)) != sizeof(tree.grandchild)) {
        ADD_FAILURE() << "the grandchild's pid was not reported";
        tree.grandchild = 0;
    }
    close(report[0]);
    if (tree.grandchild > 0) children.adopt(tree.grandchild);
    return tree;
}

// Parses "/proc/<pid>/stat"; false if it cannot be read or does not parse.
inline bool stat_of(int pid, PROC_STAT_LINE& line) {
    std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
    return !text.empty() && parse_proc_stat_line(line, text.c_str()) == 0;
}

// The pid of a process that existed and has been reaped: nothing runs
// under it (until the system reuses the number).
inline pid_t vanished_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// Tries FILE_LOCK::lock on `path` in a forked process; returns its result.
inline int lock_result_in_other_process(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        FILE_LOCK lock;
        _exit(-lock.lock(path.c_str()));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? -WEXITSTATUS(status) : 1;
}
