// Runs VBoxManage: one run, result codes read from its output, retries of
// transient failures, and the trace and replay logs.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/error_codes.h"
#include "support/wrapper_log.h"
#include "vm/result_codes.h"
#include "vm/vbox_vm.h"

namespace vboxmanage {

namespace {

// Appends one note unless a note starting with `key` is already there.
void add_note(std::string& notes, const char* key, const char* text) {
    if (notes.find(key) == std::string::npos) notes += text;
}

constexpr const char* SESSION_LOCKED_NOTE =
    "Another VirtualBox management application has locked the session for\n"
    "this VM. VELIX cannot properly monitor this VM\n"
    "and so this job will be aborted.\n\n";
constexpr const char* SERVICE_UNREACHABLE_NOTE =
    "Unable to communicate with VirtualBox.  VirtualBox may need to\n"
    "be reinstalled.\n\n";

constexpr int MAX_RETRIES = 5;

// Appends `entry` to the trace file `name`; the first entry this run could
// not write is logged with the system's reason (`logged` then set).
void append_trace_entry(const char* name, const std::string& entry, bool& logged) {
    int reason = 0;
    if (FILE* file = fopen(name, "ae")) {
        bool written = fwrite(entry.data(), 1, entry.size(), file) == entry.size();
        if (!written) reason = errno;
        if (fclose(file) != 0 && written) reason = errno;
    } else {
        reason = errno;
    }
    if (reason == 0 || logged) return;
    logged = true;
    wrapper_log("WARNING: %s could not be written: %s; some of its entries may be missing.", name, strerror(reason));
}

}  // namespace

bool is_passing_failure(int result) {
    return result == E_FAIL || result == RPC_S_SERVER_UNAVAILABLE;
}

int VBOX_VM::run_once(const COMMAND& command, std::string& output) {
    output.clear();
    RUN_RESULT run = runner_->run(command, output);
    int result = run.status;
    if (result == E_FILE_OPEN) {
        wrapper_log("Could not start %s: %s (%d).", command.argv.empty() ? "" : command.argv[0].c_str(),
                    strerror(run.start_errno), run.start_errno);
    } else if (result == 0) {
        result = result_code_in_output(output);
    }
    // A killed run stays a time-out, whatever it printed before.
    if (result != E_TIMED_OUT && output.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos) {
        result = RPC_S_SERVER_UNAVAILABLE;
    }
    return result;
}

void VBOX_VM::vbm_trace(const std::string& command_line, const std::string& output, int result) {
    // Opened close-on-exec ("e"), so that no VBoxManage run inherits them;
    // an entry whose file cannot be opened is skipped at once.
    append_trace_entry("vbox_replay.txt", command_line + "\n", run_.replay_failure_logged);
    append_trace_entry("vbox_trace.txt",
                       wrapper_log_prefix() + "\nCommand: " + command_line + "\nExit Code: " + std::to_string(result) +
                           "\nOutput:\n" + output + "\n",
                       run_.trace_failure_logged);
}

int VBOX_VM::run_vboxmanage(const VBOX_CALL& call) {
    std::string output;
    return run_vboxmanage(call, output);
}

int VBOX_VM::run_vboxmanage(const VBOX_CALL& call, std::string& output) {
    // No command of this run may meet a call of a killed earlier run on
    // the task's VM.
    if (!run_.earlier_call_ended) {
        run_.earlier_call_ended = true;
        end_recorded_call(DEFAULT_COMMAND_TIMEOUT);
    }
    const CALL_OPTIONS& options = call.options;
    COMMAND command = vbox_command(call);
    command.record = &call_record_;
    state_watch_.ran_own_command();
    std::string notes;
    int retries = 0;
    double wait = 1.0;
    int result;
    for (;;) {
        result = run_once(command, output);
        if (options.log_trace) vbm_trace(command.shown, output, result);
        if (result == 0) break;
        // A run killed at its time-out is not tried again: the hypervisor's
        // service is wedged, and callers turn E_TIMED_OUT into a clean-up
        // and a later attempt of the whole task.
        if (result == E_TIMED_OUT) {
            ++run_.timed_out_runs;
            break;
        }
        // Nor is a program that could not be started: one missing or not
        // executable stays so.
        if (result == E_FILE_OPEN) break;
        bool transient = false;
        if (result == VBOX_E_INVALID_OBJECT_STATE) {
            add_note(notes, "Another VirtualBox management", SESSION_LOCKED_NOTE);
            transient = true;
        } else if (result == CO_E_SERVER_EXEC_FAILURE) {
            add_note(notes, "Unable to communicate with VirtualBox", SERVICE_UNREACHABLE_NOTE);
            transient = true;
        }
        if (transient && retries > 0) wait *= 2;
        if (!options.retry_failures && !transient) break;
        if (retries >= MAX_RETRIES) break;
        ++retries;
        runner_->pause(wait);
    }
    if (result != 0 && options.log_error) {
        if (!notes.empty()) output += "\nNotes:\n\n" + notes;
        wrapper_log("Error in %s for VM: %d\nCommand:\n%s\nOutput:\n%s", call.item, result, command.shown.c_str(),
                    output.c_str());
        log_vbox_result_code(result);
    }
    return result;
}

}  // namespace vboxmanage
