// Helpers for the support library's tests: a fresh temporary directory per
// test, whole-file reads and writes, and child processes that are always
// killed and reaped, whatever the test's outcome.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// A directory made for one test and removed with everything in it.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/support_test_XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls `done` every 10 ms until it holds or `limit_seconds` have passed;
// returns its last value. Limits are generous: CI may be slow.
inline bool wait_until(const std::function<bool()>& done, double limit_seconds = 300) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (done()) return true;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double elapsed = static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
        if (elapsed > limit_seconds) return done();
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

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

// The pid of a process that existed and has been reaped: nothing runs
// under it (until the system reuses the number).
inline pid_t vanished_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}
