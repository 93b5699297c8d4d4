// Watching child processes and the processes they start.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/common/files.h"
#include "tests/common/wait.h"

// True if the process exists and is not a zombie (one that has ended but
// not been reaped yet still answers kill(pid, 0)).
inline bool process_running(pid_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

// Waits up to `limit_seconds` for the child `pid` to end and reaps it,
// storing its wait status in `status`. False if it is still running then;
// the caller decides whether to kill it.
inline bool wait_for_exit(pid_t pid, int& status, double limit_seconds) {
    return wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit_seconds);
}

// Runs "ls -l /proc/self/fd" through the shell in a forked and exec'd child
// and returns what it printed (kept in the file `listing_path`): the
// targets of the descriptors it inherited.
inline std::string descriptors_of_exec_child(const std::string& listing_path) {
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(listing_path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        if (out < 0 || dup2(out, 1) < 0) _exit(126);
        execl("/bin/sh", "sh", "-c", "ls -l /proc/self/fd", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return read_file(listing_path);
}

// What /bin/sh itself prints for the command line `line`, standard error
// included.
inline std::string shell_output(const std::string& line) {
    std::string printed;
    if (FILE* shell = popen((line + " 2>&1").c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, shell)) > 0) printed.append(buffer, n);
        pclose(shell);
    }
    return printed;
}
