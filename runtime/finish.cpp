// The ways a task process ends: a finish (the worker's last status report,
// then the finish marker the client reads), a temporary exit (its marker,
// written whole and tried a few times), and the runtime exit they share,
// which stops the worker's ticks before the process's globals go, releases
// the slot lock, ends descendants if asked and flushes everything.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/runtime_state.h"
#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/proc_util.h"
#include "support/str_util.h"

namespace {

const char lock_file[] = "velix_lockfile";
const char finish_marker[] = "velix_finish_called";
const char temporary_exit_marker[] = "velix_temporary_exit";
// Lets the timer worker send its last status report.
const double finish_pause_seconds = 2;
// A temporary exit's marker is tried this often, a pause apart, before the
// exit gives up: a disk that is full for a moment may have room again.
const int temporary_marker_attempts = 3;
const double temporary_marker_pause_seconds = 1;

// The client sees the whole marker or none of it; a failure is logged.
int write_marker(const char* name, const std::string& text) {
    int reason = 0;
    int result = replace_file_atomically(name, text, &reason);
    if (result) runtime_log("Can't write %s: %s (%d)\n", name, strerror(reason), result);
    return result;
}

void write_finish_marker(int status, const char* message, bool notice) {
    std::string text = std::to_string(status) + "\n";
    if (message) text += as_one_line(message) + "\n" + (notice ? "notice" : "") + "\n";
    write_marker(finish_marker, text);
}

}  // namespace

void velix_finish(int status) {
    velix_finish_with_message(status, nullptr, false);
}

void velix_finish_with_message(int status, const char* message, bool notice) {
    fraction_done = 1;
    runtime_log("called velix_finish(%d)\n", status);
    finishing = true;
    wake_timer_worker();
    sleep_seconds(finish_pause_seconds);
    timer_idle = true;
    if (runtime_options.primary_process) write_finish_marker(status, message, notice);
    runtime_exit(status);
}

int velix_write_temporary_exit(int delay_seconds, const char* reason, bool notice) {
    std::string text = std::to_string(delay_seconds) + "\n";
    if (reason) {
        text += as_one_line(reason) + "\n";
        if (notice) text += "notice\n";
    }
    for (int attempt = 1; write_marker(temporary_exit_marker, text) != 0; attempt++) {
        if (attempt == temporary_marker_attempts) return E_FILE_OPEN;
        sleep_seconds(temporary_marker_pause_seconds);
    }
    return 0;
}

int velix_exit_temporarily(int delay_seconds, const char* reason, bool notice) {
    int result = velix_write_temporary_exit(delay_seconds, reason, notice);
    if (result != 0) return result;
    runtime_exit(0);
}

void velix_end_process(int status) {
    runtime_exit(status);
}

void runtime_exit(int status) {
    // The worker stops touching shared state before the globals go away.
    timer_idle = true;
    wait_for_worker_ticks();
    if (runtime_options.primary_process && slot_lock.locked) {
        int result = slot_lock.unlock(lock_file);
        if (result != 0) {
            runtime_log("Can't unlock lockfile (%d)\n", result);
            perror("file unlock failed");
        }
    }
    if (runtime_options.control_descendants) terminate_descendants(0);
    mark_diagnostics_finished();
    fflush(nullptr);
    set_crash_exit_status(status);
    exit(status);
}
