// Reads a returned stderr.txt into the tasks it holds. A log holds one
// task's runs one after the other (kelpvisor appends to it on every
// start); logs put together may hold several tasks, which are told apart
// by a run after a finish and by the VM's name. Reads any bytes to their
// end: what it cannot place is counted as not understood.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/log-report/task_log.h"

struct READ_OPTIONS {
    bool keep_events = false;  // fill RUN::events (for a timeline)
};

// The tasks of the log text `text`, read from the file `file` (kept in
// each TASK). A text without any kelpvisor line gives one TASK without runs.
std::vector<TASK> read_task_logs(std::string_view text, const std::string& file, const READ_OPTIONS& options = {});

// The form in which an error line is counted: the VM's name, paths and
// the blanks around it replaced, at most 160 bytes.
std::string normalized_error_line(std::string_view line);
