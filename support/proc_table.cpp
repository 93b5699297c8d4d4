// A snapshot of every process of the system, read from /proc.
#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "support/proc_stat_text.h"
#include "support/proc_util.h"
#include "support/str_util.h"

namespace {

const double ticks_per_second = 100;
// Kernel priority of a process at the lowest scheduling priority (nice 19).
const int lowest_priority = 39;

bool read_stat_line(const char* entry, PROC_STAT_LINE& line) {
    char path[300];
    snprintf(path, sizeof(path), "/proc/%s/stat", entry);
    char text[PROC_STAT_TEXT_SIZE];
    return read_stat_text(path, text) && parse_proc_stat_line(line, text) == 0;
}

PROC_RECORD record_of(const PROC_STAT_LINE& line, int own_pid, double page_size) {
    PROC_RECORD r;
    r.pid = line.pid;
    r.parent_pid = line.parent_pid;
    r.virtual_bytes = static_cast<double>(line.virtual_size);
    r.resident_bytes = static_cast<double>(line.resident_pages) * page_size;
    r.page_faults = line.minor_faults + line.major_faults;
    r.user_seconds = static_cast<double>(line.user_time) / ticks_per_second;
    r.system_seconds = static_cast<double>(line.system_time) / ticks_per_second;
    r.counts_as_app = line.pid == own_pid || strcasestr(line.command, "velix") != nullptr;
    r.low_priority = line.priority == lowest_priority;
    copy_bounded(r.command, line.command, sizeof(r.command));
    return r;
}

void link_children(PROC_TABLE& table) {
    for (auto& entry : table) {
        auto parent = table.find(entry.second.parent_pid);
        if (parent != table.end()) parent->second.children.push_back(entry.first);
    }
}

}  // namespace

int procinfo_setup(PROC_TABLE& table) {
    int own_pid = getpid();
    DIR* dir = opendir("/proc");
    if (!dir) {
        fprintf(stderr, "procinfo_setup(): can't open /proc\n");
        return 0;
    }
    double page_size = static_cast<double>(sysconf(_SC_PAGESIZE));
    while (struct dirent* entry = readdir(dir)) {
        if (!isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        PROC_STAT_LINE line;
        if (!read_stat_line(entry->d_name, line)) continue;
        table.emplace(line.pid, record_of(line, own_pid, page_size));
    }
    closedir(dir);
    link_children(table);
    return 0;
}
