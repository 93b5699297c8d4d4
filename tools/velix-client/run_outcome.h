// How one start of the task ended, judged as the client does from the way
// the process ended, the marker files it left and what the client had
// asked of it; and the session's closing summary.
#pragma once

#include <cstdio>
#include <string>

#include "tools/velix-client/event_log.h"
#include "tools/velix-client/status_message.h"
#include "tools/velix-client/task_process.h"

struct RUN_RESULT {
    // finished, temporary_exit, quit, aborted, killed, crashed, exited or
    // start_failed
    std::string outcome;
    TASK_END end;
    bool has_finish = false;
    FINISH_MARKER finish;
    bool has_temporary_exit = false;
    TEMPORARY_EXIT_MARKER temporary;
    double wall_seconds = 0;
};

// What the client did to the run before it ended.
struct RUN_REQUESTS {
    bool killed = false;
    bool quit_sent = false;
    bool abort_sent = false;
};

// Reads the markers in the slot. A marker decides first (finish before
// temporary exit); without one, a kill by the client, then a signal, then
// an abort or quit the client had sent, else a plain exit.
RUN_RESULT judge_run(const std::string& slot_dir, const TASK_END& end, const RUN_REQUESTS& asked,
                     double wall_seconds);
EVENT run_end_event(const RUN_RESULT& result);
std::string run_end_line(int run, const RUN_RESULT& result);

struct SESSION_TOTALS {
    int runs = 0;
    int trickles = 0;
    int uploads = 0;
    bool have_report = false;
    STATUS_REPORT last_report;
    double last_report_elapsed = 0;  // seconds into its run
    std::string keep_dir;
    std::string record_path;
};

EVENT summary_event(const RUN_RESULT& last, const SESSION_TOTALS& totals);
void print_summary(FILE* out, const RUN_RESULT& last, const SESSION_TOTALS& totals);
