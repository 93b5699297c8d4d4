// Reading the per-process stat files of /proc.
#include <cstdio>
#include <cstring>

#include "support/proc_util.h"

namespace {

// Clock ticks per second of the stat files' time fields.
const double ticks_per_second = 100;

}  // namespace

int parse_proc_stat_line(PROC_STAT_LINE& line, const char* text) {
    // The command is bounded to its buffer; a command holding ")" does not
    // parse, since the field after it is then not the state.
    int n = sscanf(text,
                   "%d (%255[^)]) %c %d %d %d %d %d %lu %lu %lu %lu %lu %lu %lu %d %d %d %d %d %d %lu %lu %d "
                   "%lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %d %d",
                   &line.pid, line.command, &line.state, &line.parent_pid, &line.process_group,
                   &line.session_id, &line.terminal, &line.terminal_process_group, &line.flags,
                   &line.minor_faults, &line.child_minor_faults, &line.major_faults,
                   &line.child_major_faults, &line.user_time, &line.system_time,
                   &line.child_user_time, &line.child_system_time, &line.priority, &line.nice,
                   &line.thread_count, &line.interval_timer, &line.start_time, &line.virtual_size,
                   &line.resident_pages, &line.resident_limit, &line.start_code, &line.end_code,
                   &line.start_stack, &line.stack_pointer, &line.instruction_pointer,
                   &line.pending_signals, &line.blocked_signals, &line.ignored_signals,
                   &line.caught_signals, &line.wait_channel, &line.swapped_pages,
                   &line.child_swapped_pages, &line.exit_signal, &line.processor);
    return n == 39 ? 0 : 1;
}

double proc_stat_cpu_seconds(int pid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", pid);
    FILE* file = fopen(path, "re");
    if (!file) return 0;
    char text[1024];
    bool got_line = fgets(text, sizeof(text), file) != nullptr;
    fclose(file);
    if (!got_line) return 0;
    // The times are the 14th and 15th fields. Counting starts after the
    // command's closing parenthesis (the 2nd field ends there), so a command
    // holding blanks does not shift them.
    const char* rest = strrchr(text, ')');
    if (!rest) return 0;
    unsigned long user = 0, system = 0;
    if (sscanf(rest + 1, "%*s%*s%*s%*s%*s%*s%*s%*s%*s%*s%*s%lu%lu", &user, &system) != 2) return 0;
    return (static_cast<double>(user) + static_cast<double>(system)) / ticks_per_second;
}
