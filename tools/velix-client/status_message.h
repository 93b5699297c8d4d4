// The task's status reports on status_out, as the client reads them.
#pragma once

#include <string>

struct STATUS_REPORT {
    double current_cpu_time = 0;
    double checkpoint_cpu_time = 0;
    double fraction_done = -1;  // negative: the report carried none
    bool want_network = false;
    int other_pid = 0;
    double bytes_sent = 0;
    double bytes_received = 0;
};

// Reads the items it finds; missing items keep their defaults. False when
// the message has no current_cpu_time item.
bool parse_status_message(const std::string& text, STATUS_REPORT& report);

// The marker files a task leaves when it ends.
struct FINISH_MARKER {
    int status = 0;
    std::string message;
    bool has_message = false;
    bool notice = false;
};
struct TEMPORARY_EXIT_MARKER {
    int delay = 0;
    std::string reason;
    bool notice = false;
};
// False when the file does not exist.
bool read_finish_marker(const std::string& path, FINISH_MARKER& marker);
bool read_temporary_exit_marker(const std::string& path, TEMPORARY_EXIT_MARKER& marker);
