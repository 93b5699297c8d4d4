// The table over many tasks' logs: how their runs ended, which VirtualBox
// versions and hardware-acceleration problems they met, how often they
// were restarted, how much CPU and elapsed time they took, and the most
// common error lines.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/log-report/task_log.h"

// A run's end as the table groups it, e.g. "finish, status 194" or
// "temporary exit: VM job unmanageable, restarting later.".
std::string end_label(const LOGGED_END& end);

struct COUNTED {
    std::string label;
    long count = 0;
};

// Spread of one value over the tasks that have it.
struct SPREAD {
    long tasks = 0;  // tasks with a value
    double min = 0, p10 = 0, median = 0, p90 = 0, max = 0, mean = 0;
};

struct ERROR_LINE {
    std::string line;     // normalized
    long count = 0;       // occurrences in all logs
    long tasks = 0;       // tasks whose logs hold it
    std::string example;  // the first file (in the order given) that holds it
};

struct SUMMARY {
    long files = 0;
    long unreadable_files = 0;
    long damaged_files = 0;  // gzip data cut or damaged (read as far as it went)
    long tasks = 0;
    long runs = 0;
    long lines = 0;
    long not_understood = 0;
    std::vector<COUNTED> run_ends;   // most common first, then by label
    std::vector<COUNTED> task_ends;  // each task's last run
    std::vector<COUNTED> vbox_versions;  // runs per version; "unknown" when not logged
    long hwvirt_disabled = 0, hwvirt_in_use = 0, hwvirt_missing = 0;  // tasks
    std::map<long, long> runs_per_task;  // runs -> tasks
    // Restarts: a task's runs after its first, by how the run before ended.
    long restarts_after_temporary = 0;  // a temporary exit
    long restarts_after_no_end = 0;     // a crash, or no end in the log (killed, cut)
    SPREAD cpu_time;      // seconds: the task's last reported CPU time
    SPREAD elapsed_time;  // seconds: last reported elapsed time, else the runs' spans
    std::vector<ERROR_LINE> errors;  // the ten most common
};

// Adds up `tasks` (in the order of their files). `files`, `unreadable`
// and `damaged` count the inputs.
SUMMARY summarize(const std::vector<TASK>& tasks, long files, long unreadable, long damaged);

// The task's elapsed time in seconds: the last reported one, else the sum
// of its runs' spans between their first and last stamps; -1 without any.
double task_elapsed(const TASK& task);
// The task's last reported CPU time in seconds, or -1.
double task_cpu_time(const TASK& task);
