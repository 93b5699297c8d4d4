#include <cstdio>
#include <cstdlib>

#include "runtime/runtime_state.h"
#include "support/error_codes.h"
#include "support/proc_util.h"

namespace {

const char lock_file[] = "velix_lockfile";
const char finish_marker[] = "velix_finish_called";
const char temporary_exit_marker[] = "velix_temporary_exit";
// Lets the timer worker send its last status report.
const double finish_pause_seconds = 2;

void write_finish_marker(int status, const char* message, bool notice) {
    FILE* f = fopen(finish_marker, "w");
    if (!f) return;
    fprintf(f, "%d\n", status);
    if (message) fprintf(f, "%s\n%s\n", message, notice ? "notice" : "");
    fclose(f);
}

}  // namespace

void velix_finish(int status) {
    velix_finish_with_message(status, nullptr, false);
}

void velix_finish_with_message(int status, const char* message, bool notice) {
    fraction_done = 1;
    runtime_log("called velix_finish(%d)\n", status);
    finishing = true;
    sleep_seconds(finish_pause_seconds);
    timer_idle = true;
    if (runtime_options.primary_process) write_finish_marker(status, message, notice);
    runtime_exit(status);
}

int velix_exit_temporarily(int delay_seconds, const char* reason, bool notice) {
    FILE* f = fopen(temporary_exit_marker, "w");
    if (!f) return E_FILE_OPEN;
    fprintf(f, "%d\n", delay_seconds);
    if (reason) {
        fprintf(f, "%s\n", reason);
        if (notice) fprintf(f, "notice\n");
    }
    fclose(f);
    runtime_exit(0);
}

void runtime_exit(int status) {
    // The worker stops touching shared state before the globals go away.
    timer_idle = true;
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
