#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/runtime_state.h"
#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/proc_util.h"

namespace {

const char lock_file[] = "velix_lockfile";
const char finish_marker[] = "velix_finish_called";
const char temporary_exit_marker[] = "velix_temporary_exit";
// Lets the timer worker send its last status report.
const double finish_pause_seconds = 2;

// A message as one line of a marker: line ends at its end dropped, each
// one inside ("\n", "\r\n" or "\r") replaced by a space, so that the
// lines after it keep their places for the client.
std::string one_line(const char* text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') continue;
        out += line[i] == '\n' || line[i] == '\r' ? ' ' : line[i];
    }
    return out;
}

// The client sees the whole marker or none of it; a failure is logged.
int write_marker(const char* name, const std::string& text) {
    int result = replace_file_atomically(name, text);
    if (result) runtime_log("Can't write %s: %s (%d)\n", name, error_message(result), result);
    return result;
}

void write_finish_marker(int status, const char* message, bool notice) {
    std::string text = std::to_string(status) + "\n";
    if (message) text += one_line(message) + "\n" + (notice ? "notice" : "") + "\n";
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
    sleep_seconds(finish_pause_seconds);
    timer_idle = true;
    if (runtime_options.primary_process) write_finish_marker(status, message, notice);
    runtime_exit(status);
}

int velix_exit_temporarily(int delay_seconds, const char* reason, bool notice) {
    std::string text = std::to_string(delay_seconds) + "\n";
    if (reason) {
        text += one_line(reason) + "\n";
        if (notice) text += "notice\n";
    }
    if (write_marker(temporary_exit_marker, text) != 0) return E_FILE_OPEN;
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
