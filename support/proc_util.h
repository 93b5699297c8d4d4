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

int procinfo_setup(PROC_TABLE& table);
// 0 if all 39 fields converted, else non-zero.
int parse_proc_stat_line(PROC_STAT_LINE& line, const char* text);
double cpu_time_of_process_tree(int pid);
void collect_app_usage(PROC_RECORD& total, const std::vector<int>* other_ids, PROC_TABLE& table,
                       const char* graphics_command);
void collect_other_usage(PROC_RECORD& total, PROC_TABLE& table);
void list_descendants(int pid, std::vector<int>& ids);
void stop_or_continue_descendants(bool resume);
void terminate_descendants(int child_pid);
int stop_or_continue_process(int pid, bool resume);
int nice_for_priority(int priority_class);
bool process_alive(int pid);
int kill_process(int pid);
int wait_exit_status(int pid);
double proc_stat_cpu_seconds(int pid);
int process_cpu_seconds(double& seconds);

double now_seconds();
void sleep_seconds(double seconds);

// Forks and executes `path` with `argv` (no path search), in `directory`
// if given. With wait_seconds non-zero, waits 3 seconds and returns -1 if
// the child has already ended. 0 or E_FORK_CALL.
int spawn_program(const char* directory, const char* path, int argc, char* const argv[],
                  double wait_seconds, int& pid);
// Locks "<directory>/lockfile" for the rest of the process;
// E_ALREADY_RUNNING if another process holds it.
int lock_directory(const char* directory);
int lock_directory_waiting(const char* directory, double limit_seconds);

// Reads a whole file (or its first/last `max_length` bytes) into a new
// malloc'd, NUL-terminated text freed by the caller.
int read_file_to_buffer(const char* path, char*& out, size_t max_length, bool tail);
int read_file_to_string(const char* path, std::string& out, size_t max_length, bool tail);
