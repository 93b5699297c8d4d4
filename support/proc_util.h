// Processes and time: a snapshot of /proc, CPU time of a process tree,
// signalling descendants, starting programs, wall-clock time and sleeping,
// a directory lock, reading whole files. Linux-specific.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct PROC_RECORD {
    int pid = 0;
    int parent_pid = 0;
    double virtual_bytes = 0;
    double resident_bytes = 0;
    double resident_bytes_smoothed = 0;
    unsigned long page_faults = 0;
    double user_seconds = 0;
    double system_seconds = 0;
    bool counts_as_app = false;
    bool low_priority = false;
    char command[256] = {};
    bool visited = false;
    double page_fault_rate = 0;
    std::vector<int> children;
};

using PROC_TABLE = std::map<int, PROC_RECORD>;

// The 39 fields of one line of "/proc/%d/stat".
struct PROC_STAT_LINE {
    int pid;
    char command[256];
    char state;
    int parent_pid;
    int process_group;
    int session_id;
    int terminal;
    int terminal_process_group;
    unsigned long flags;
    unsigned long minor_faults;
    unsigned long child_minor_faults;
    unsigned long major_faults;
    unsigned long child_major_faults;
    unsigned long user_time;
    unsigned long system_time;
    int child_user_time;
    int child_system_time;
    int priority;
    int nice;
    int thread_count;
    int interval_timer;
    unsigned long start_time;
    unsigned long virtual_size;
    int resident_pages;
    unsigned long resident_limit;
    unsigned long start_code;
    unsigned long end_code;
    unsigned long start_stack;
    unsigned long stack_pointer;
    unsigned long instruction_pointer;
    unsigned long pending_signals;
    unsigned long blocked_signals;
    unsigned long ignored_signals;
    unsigned long caught_signals;
    unsigned long wait_channel;
    unsigned long swapped_pages;
    unsigned long child_swapped_pages;
    int exit_signal;
    int processor;
};

// Adds a record for every process of /proc whose stat line parses, then
// links each to its parent's `children`. Always 0.
int procinfo_setup(PROC_TABLE& table);
// 0 if all 39 fields converted, else non-zero.
int parse_proc_stat_line(PROC_STAT_LINE& line, const char* text);
// User plus system seconds of `pid` and all its descendants now alive,
// found from `pid` through the kernel's children lists of its threads.
double cpu_time_of_process_tree(int pid);
// The same from a snapshot of every process (procinfo_setup); taken where
// the kernel keeps no children lists.
double cpu_time_of_process_tree_scan(int pid);
// Adds to `total` the process total.pid and those in `other_ids` (may be
// null) with their descendants: CPU times are summed, memory is the
// listed processes' sum raised to the largest descendant's. Marks them
// counts_as_app, as is the process named `graphics_command` (may be null).
void collect_app_usage(PROC_RECORD& total, const std::vector<int>* other_ids, PROC_TABLE& table,
                       const char* graphics_command);
// Clears `total`, then sums the processes that are not applications, not
// at the lowest priority and not VirtualBox service processes.
void collect_other_usage(PROC_RECORD& total, PROC_TABLE& table);
// Depth first, each parent before its children.
void list_descendants(int pid, std::vector<int>& ids);
void stop_or_continue_descendants(bool resume);
// SIGTERM to `child_pid` (0: none), waiting up to 10 s for the calling
// process's descendants to end, then SIGTERM to every descendant left.
void terminate_descendants(int child_pid);
// The kill() result: 0, or -1 (also for ids <= 0, which would address
// process groups).
int stop_or_continue_process(int pid, bool resume);
int nice_for_priority(int priority_class);
// True unless the process does not exist; false for ids <= 0.
bool process_alive(int pid);
// True when the process no longer runs: it does not exist, or it has ended
// and waits to be reaped (a zombie, which a container's first process may
// leave for long). False for ids <= 0.
bool process_ended(int pid);
// SIGKILL; 0 also when the process no longer exists; E_KILL_CALL.
int kill_process(int pid);
// The raw wait status of a child, or -1 if it cannot be waited for.
int wait_exit_status(int pid);
// (user + system ticks) / 100 from "/proc/<pid>/stat"; 0 if unreadable.
double proc_stat_cpu_seconds(int pid);
int process_cpu_seconds(double& seconds);  // 0 or E_RUSAGE

// Wall-clock seconds since 1970, with microseconds.
double now_seconds();
// Sleeps `seconds`, resumed after signals until less than 0.01 s remain.
// Non-positive and non-finite requests return at once.
void sleep_seconds(double seconds);
// Seconds on the monotonic clock (unaffected by changes of the date).
double monotonic_seconds();

// Locks "<directory>/lockfile" for the rest of the process;
// E_ALREADY_RUNNING if another process holds it.
int lock_directory(const char* directory);
int lock_directory_waiting(const char* directory, double limit_seconds);

// Reads a whole file (or its first/last `max_length` bytes) into a new
// malloc'd, NUL-terminated text freed by the caller. 0, E_ABSENT,
// E_FILE_OPEN or E_NO_MEMORY. The string form stops at the first NUL and is
// empty on failure.
int read_file_to_buffer(const char* path, char*& out, size_t max_length, bool tail);
int read_file_to_string(const char* path, std::string& out, size_t max_length, bool tail);
// As read_file_to_string, but keeps every byte read, NULs included.
int read_file_bytes(const char* path, std::string& out, size_t max_length, bool tail);

// A file's end as one read found it: its last bytes (NULs included), the
// offset just past them, and which file it was.
struct FILE_END {
    std::string bytes;
    unsigned long long end = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
};
// Reads the last `max_length` bytes of a file (all of a shorter one) into
// `out`. 0, E_ABSENT, E_FILE_OPEN or E_NO_MEMORY; `out` is empty on failure.
int read_file_end(const char* path, size_t max_length, FILE_END& out);
// The same without reading: `out` gets the file's size as its end, and no
// bytes. 0, E_ABSENT or E_FILE_OPEN.
int stat_file_end(const char* path, FILE_END& out);
