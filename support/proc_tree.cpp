// CPU time of a process tree. The tree is found from its root through the
// kernel's list of each thread's children, so that a measurement costs in
// proportion to the tree and not to the number of processes on the host.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/proc_stat_text.h"
#include "support/proc_util.h"

namespace {

const double ticks_per_second = 100;

// Appends the ids in "/proc/<pid>/task/<tid>/children" (decimal numbers
// separated by blanks); false when the file cannot be opened.
bool append_thread_children(int pid, int tid, std::vector<int>& ids) {
    char path[96];
    snprintf(path, sizeof(path), "/proc/%d/task/%d/children", pid, tid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    long number = -1;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++) {
            char c = buffer[i];
            if (c >= '0' && c <= '9') {
                number = (number < 0 ? 0 : number * 10) + (c - '0');
                if (number > 0x7fffffff) number = 0x7fffffff;
            } else if (number >= 0) {
                ids.push_back(static_cast<int>(number));
                number = -1;
            }
        }
    }
    if (number >= 0) ids.push_back(static_cast<int>(number));
    close(fd);
    return true;
}

// The children of every thread of `pid`. False when the kernel keeps no
// such lists (or the process is gone).
bool append_children(int pid, int thread_count, std::vector<int>& ids) {
    if (thread_count <= 1) return append_thread_children(pid, pid, ids);
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/task", pid);
    DIR* dir = opendir(path);
    if (!dir) return false;
    bool any = false;
    while (dirent* entry = readdir(dir)) {
        int tid = atoi(entry->d_name);
        if (tid > 0 && append_thread_children(pid, tid, ids)) any = true;
    }
    closedir(dir);
    return any;
}

}  // namespace

double cpu_time_of_process_tree(int pid) {
    double user = 0, system = 0;
    std::vector<int> pending = {pid}, seen;
    bool root = true;
    while (!pending.empty()) {
        int id = pending.back();
        pending.pop_back();
        if (id <= 0 || std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        // A process that has ended, or whose stat line does not parse, is
        // left out with its descendants, as in a scan of every process.
        char text[PROC_STAT_TEXT_SIZE];
        PROC_STAT_LINE line;
        if (!read_stat_text(id, text) || parse_proc_stat_line(line, text) != 0 || line.pid != id) {
            if (root) return 0;
            continue;
        }
        user += static_cast<double>(line.user_time) / ticks_per_second;
        system += static_cast<double>(line.system_time) / ticks_per_second;
        if (!append_children(id, line.thread_count, pending) && root) return cpu_time_of_process_tree_scan(pid);
        root = false;
    }
    return user + system;
}

double cpu_time_of_process_tree_scan(int pid) {
    PROC_TABLE table;
    if (procinfo_setup(table) != 0) return 0;
    PROC_RECORD total;
    total.pid = pid;
    collect_app_usage(total, nullptr, table, nullptr);
    return total.user_seconds + total.system_seconds;
}
