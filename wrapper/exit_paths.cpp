#include "wrapper/exit_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/velix_api.h"
#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/str_util.h"
#include "support/wrapper_log.h"
#include "wrapper/checkpoint_count.h"
#include "wrapper/exit_record.h"
#include "wrapper/guest_files.h"
#include "wrapper/kept_vm.h"

namespace {

constexpr int ONE_DAY = 86400;
// A full disk is often freed soon: the task is tried again in an hour.
constexpr int ONE_HOUR = 3600;
constexpr int STATUS_ABORTED = 194;
constexpr int STATUS_GUEST_OUT_OF_MEMORY = 205;
// The runtime's crash status: a run that ends with it and no marker is
// restarted by the client as after a crash.
constexpr int STATUS_WITHOUT_MARKER = 193;

// Clean-up steps; a row lists them in the order they run.
enum class STEP {
    end,                  // end of the list
    report_pid,           // repeat the status report with the VM's process id, if known
    pause,                // wait 5 seconds
    log,                  // the row's log lines
    log_note,             // the row's note, "\n%s"
    restore_priority,
    power_off,
    save_or_power_off,    // snapshot, checkpoint and saved stop with enable_vm_savestate_usage
    snapshot_checkpoint,  // take_snapshot; after success the checkpoint file and checkpoint_done
    tear_down,
    checkpoint_file,      // vbox_checkpoint.xml with elapsed and CPU time
    hypervisor_logs,      // report_hypervisor_logs(true)
    exit_code_only,       // report_hypervisor_logs(false)
    read_exit_status,     // the status becomes the VM process's exit code, 194 if 0
    delete_trigger,       // the temporary-exit trigger file
    output_file,          // "output" with enable_qmol_dataformat
    completion_missing,   // a WARNING when the job names a completion file
    keep_vm,              // power_off, and the removal commands logged (in place of tear_down)
};

enum class END { finish, temporary };

// Where the status (finish) or delay (temporary exit) comes from.
enum class VALUE { fixed, code };

// Where the reason of a temporary exit, or the message of a finish, comes
// from: none, the row's text, details.message, details.message only when
// details.notice is set, or details.message when it is not empty and the
// row's text else.
enum class TEXT { none, fixed, details, details_with_notice, fixed_unless_details };

constexpr int MOST_STEPS = 6;

// A row of the exit table. The table builds each row from exit_row(id), a
// temporary exit of a day with no clean-up steps, no log lines, no note and
// no reason, and says with the named calls what differs.
struct EXIT_ROW {
    EXIT_ID id{};
    STEP steps[MOST_STEPS] = {};
    const char* log_lines[2] = {};  // printf formats; "%d" takes details.code
    const char* note = nullptr;
    END end = END::temporary;
    VALUE value_source = VALUE::fixed;
    int value = ONE_DAY;
    TEXT text_source = TEXT::none;
    const char* text = nullptr;
    bool notice = false;

    // The clean-up steps, in the order they run.
    template <typename... STEPS>
    constexpr EXIT_ROW& run(STEPS... listed) {
        static_assert(sizeof...(listed) <= MOST_STEPS, "an exit row has at most six steps");
        const STEP given[] = {listed...};
        for (int i = 0; i < static_cast<int>(sizeof...(listed)); i++) steps[i] = given[i];
        return *this;
    }
    // The lines of the log step; the note of the note step.
    constexpr EXIT_ROW& with_log_lines(const char* first, const char* second = nullptr) {
        log_lines[0] = first;
        log_lines[1] = second;
        return *this;
    }
    constexpr EXIT_ROW& with_note(const char* text_of_note) {
        note = text_of_note;
        return *this;
    }
    // A finish with this status, or with the details' code.
    constexpr EXIT_ROW& finish(int status) { return ending(END::finish, VALUE::fixed, status); }
    constexpr EXIT_ROW& finish_with_details_code() { return ending(END::finish, VALUE::code, 0); }
    // A temporary exit with this delay in seconds, or with the details' code.
    constexpr EXIT_ROW& temporary(int delay) { return ending(END::temporary, VALUE::fixed, delay); }
    constexpr EXIT_ROW& temporary_with_details_code() { return ending(END::temporary, VALUE::code, 0); }
    // The text of the ending call (TEXT): this one, this one unless the
    // details hold a message, the details' message, or the details' message
    // with their notice flag when that flag is set.
    constexpr EXIT_ROW& reason(const char* fixed) { return texted(TEXT::fixed, fixed); }
    constexpr EXIT_ROW& reason_unless_details(const char* fixed) { return texted(TEXT::fixed_unless_details, fixed); }
    constexpr EXIT_ROW& details_text() { return texted(TEXT::details, nullptr); }
    constexpr EXIT_ROW& details_text_if_notice() { return texted(TEXT::details_with_notice, nullptr); }
    // The ending call passes the row's text with the notice flag.
    constexpr EXIT_ROW& with_notice() {
        notice = true;
        return *this;
    }

private:
    constexpr EXIT_ROW& ending(END kind, VALUE source, int fixed_value) {
        end = kind;
        value_source = source;
        value = fixed_value;
        return *this;
    }
    constexpr EXIT_ROW& texted(TEXT source, const char* fixed) {
        text_source = source;
        text = fixed;
        return *this;
    }
};

constexpr EXIT_ROW exit_row(EXIT_ID id) {
    EXIT_ROW row;
    row.id = id;
    return row;
}

const char cleanup_note[] =
    "    VELIX will be notified that it needs to clean up the environment.\n"
    "    This is a temporary problem and so this job will be rescheduled for another time.\n";
const char already_running_note[] =
    "   NOTE: VM was already running.\n"
    "    VELIX will be notified that it needs to clean up the environment.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another time.\n";
const char session_lock_note[] =
    "   NOTE: VM session lock error encountered.\n"
    "    VELIX will be notified that it needs to clean up the environment.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another time.\n";
const char service_crash_note[] =
    "    VboxSvc crashed while attempting to restore the current snapshot.  This is a critical\n"
    "    operation and this job cannot be recovered.\n";
const char hwvirt_disabled_note[] =
    "   NOTE: VELIX has detected that your computer's processor supports hardware acceleration for\n"
    "    virtual machines but the hypervisor failed to successfully launch with this feature enabled.\n"
    "    This means that the hardware acceleration feature has been disabled in the computer's BIOS.\n"
    "    Please enable this feature in your computer's BIOS.\n"
    "    Intel calls it 'VT-x'\n"
    "    AMD calls it 'AMD-V'\n"
    "    More information can be found here: https://en.wikipedia.org/wiki/X86_virtualization\n"
    "    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n";
const char hwvirt_missing_note[] =
    "   NOTE: VirtualBox has reported an improperly configured virtual machine. It was configured to require\n"
    "    hardware acceleration for virtual machines, but your processor does not support the required feature.\n"
    "    Please report this issue to the project so that it can be addresssed.\n";
const char hwvirt_in_use_note[] =
    "   NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware acceleration\n"
    "    for virtual machines feature in exclusive mode.\n";
const char host_memory_note[] =
    "   NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual machine.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another time.\n";
const char online_timeout_note[] =
    "   NOTE: VM failed to enter an online state within the timeout period.\n"
    "    This might be a temporary problem and so this job will be rescheduled for another time.\n";

const char disk_full_note[] =
    "   NOTE: The disk that holds the task's slot directory is full; kelpvisor cannot write the task's files.\n"
    "    Please free some disk space. This job will be tried again in an hour.\n";

const char cleanup_reason[] = "VM environment needed to be cleaned up.";
const char unmanageable_reason[] = "VM job unmanageable, restarting later.";

using S = STEP;

// In the order of EXIT_ID, one row each (checked below). A row without an
// ending call is a temporary exit of a day.
constexpr EXIT_ROW exit_rows[] = {
    exit_row(EXIT_ID::slot_dir_unreadable).run(S::log)
        .with_log_lines("ERROR: The slot directory's path cannot be read; no VM command can name the task's files.")
        .reason("Slot directory path unreadable."),
    exit_row(EXIT_ID::hypervisor_not_detected).run(S::log, S::hypervisor_logs)
        .with_log_lines("Could not detect VM Hypervisor. Rescheduling execution for a later date.")
        .reason_unless_details("Detection of VM Hypervisor failed."),
    exit_row(EXIT_ID::incompatible_configuration).run(S::log)
        .with_log_lines(
            "Invalid configuration detected.",
            "NOTE: VELIX cannot be installed as a service and run VirtualBox in headfull mode at the same time.")
        .reason("Incompatible configuration detected."),
    exit_row(EXIT_ID::incompatible_vbox_version).run(S::log)
        .with_log_lines("Incompatible version of VirtualBox detected. Please upgrade to a later version.")
        .reason("Incompatible version of VirtualBox detected; please upgrade.").with_notice(),
    exit_row(EXIT_ID::hypervisor_unusable).run(S::log)
        .with_log_lines("Could not communicate with VM Hypervisor. Rescheduling execution for a later date.")
        .details_text(),
    exit_row(EXIT_ID::job_file_unreadable).run(S::log)
        .with_log_lines("ERROR: Cannot parse job file: %d")
        .finish_with_details_code(),
    exit_row(EXIT_ID::environment_cleanup).run(S::report_pid, S::pause, S::log_note)
        .with_note(cleanup_note)
        .reason(cleanup_reason),
    exit_row(EXIT_ID::vm_already_running).run(S::report_pid, S::pause, S::log_note)
        .with_note(already_running_note)
        .reason(cleanup_reason),
    exit_row(EXIT_ID::session_lock).run(S::report_pid, S::pause, S::log_note)
        .with_note(session_lock_note)
        .reason(cleanup_reason),
    exit_row(EXIT_ID::client_upgrade_needed).run(S::report_pid, S::pause)
        .reason("Please upgrade VELIX to the latest version."),
    exit_row(EXIT_ID::service_crashed).run(S::checkpoint_file, S::log_note)
        .with_note(service_crash_note)
        .finish(E_EXEC_CALL),
    exit_row(EXIT_ID::bring_up_failed).run(S::tear_down, S::checkpoint_file, S::hypervisor_logs)
        .finish_with_details_code(),
    exit_row(EXIT_ID::hwvirt_disabled).run(S::tear_down, S::checkpoint_file, S::log_note)
        .with_note(hwvirt_disabled_note)
        .finish(E_EXEC_CALL),
    // A VM that never came online is a failure, never a success: this row
    // and not_online finish with E_EXEC_CALL.
    exit_row(EXIT_ID::hwvirt_missing).run(S::tear_down, S::checkpoint_file, S::log_note)
        .with_note(hwvirt_missing_note)
        .finish(E_EXEC_CALL),
    exit_row(EXIT_ID::hwvirt_in_use).run(S::report_pid, S::pause, S::log_note)
        .with_note(hwvirt_in_use_note)
        .reason("Forign VM Hypervisor locked hardware acceleration features."),
    exit_row(EXIT_ID::host_out_of_memory_at_start).run(S::report_pid, S::pause, S::log_note)
        .with_note(host_memory_note)
        .reason("VM Hypervisor was unable to allocate enough memory to start VM."),
    exit_row(EXIT_ID::online_timeout).run(S::report_pid, S::pause, S::log_note, S::hypervisor_logs)
        .with_note(online_timeout_note)
        .reason("VM Hypervisor failed to enter an online state in a timely fashion."),
    exit_row(EXIT_ID::not_online).run(S::tear_down, S::checkpoint_file).finish(E_EXEC_CALL),
    exit_row(EXIT_ID::vbox_unreachable).run(S::log, S::restore_priority, S::power_off)
        .with_log_lines("ERROR: Kelpvisor lost communication with VirtualBox, rescheduling task for a later time.")
        .reason(unmanageable_reason),
    exit_row(EXIT_ID::quit).run(S::restore_priority, S::save_or_power_off),
    exit_row(EXIT_ID::abort).run(S::restore_priority, S::tear_down, S::hypervisor_logs).finish(STATUS_ABORTED),
    exit_row(EXIT_ID::heartbeat_failed).run(S::restore_priority, S::tear_down).finish(STATUS_ABORTED),
    exit_row(EXIT_ID::completion_trigger).run(S::restore_priority, S::tear_down)
        .finish_with_details_code().details_text_if_notice(),
    exit_row(EXIT_ID::temporary_exit_trigger)
        .run(S::delete_trigger, S::restore_priority, S::snapshot_checkpoint, S::power_off)
        .temporary_with_details_code().details_text_if_notice(),
    // The host (or someone by hand) saved the VM: its saved state is the
    // task's work, so the VM is left exactly as it is for the next run.
    exit_row(EXIT_ID::saved_elsewhere).run(S::log)
        .with_log_lines("NOTE: VM state was saved outside of this program; leaving it saved and rescheduling the task.")
        .reason(unmanageable_reason),
    exit_row(EXIT_ID::host_out_of_memory).run(S::log, S::restore_priority, S::power_off)
        .with_log_lines("NOTE: VirtualBox has failed to allocate enough memory to continue.",
                        "  This might be a temporary problem and so this job will be rescheduled for another time.")
        .reason("VM Hypervisor was unable to allocate enough memory."),
    exit_row(EXIT_ID::premature_shutdown).run(S::read_exit_status, S::tear_down, S::log, S::hypervisor_logs)
        .with_log_lines("VM Premature Shutdown Detected.")
        .finish(STATUS_ABORTED),
    // A job that names a completion file expects the guest to end through
    // it: a guest that powered off without it most likely failed.
    exit_row(EXIT_ID::vm_exited).run(S::tear_down, S::log, S::completion_missing, S::exit_code_only)
        .with_log_lines("Virtual machine exited.")
        .finish(0),
    exit_row(EXIT_ID::guest_out_of_memory).run(S::log, S::restore_priority, S::hypervisor_logs, S::power_off)
        .with_log_lines("ERROR: VM reports there is not enough memory to finish the task.")
        .finish(STATUS_GUEST_OUT_OF_MEMORY),
    exit_row(EXIT_ID::pause_refused).run(S::log, S::power_off)
        .with_log_lines("ERROR: VM task failed to pause, rescheduling task for a later time.")
        .reason(unmanageable_reason),
    exit_row(EXIT_ID::resume_refused).run(S::log, S::power_off)
        .with_log_lines("ERROR: VM task failed to resume, rescheduling task for a later time.")
        .reason(unmanageable_reason),
    exit_row(EXIT_ID::snapshot_failed).run(S::log, S::power_off)
        .with_log_lines("ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (%d)")
        .reason(unmanageable_reason),
    exit_row(EXIT_ID::job_duration_reached).run(S::tear_down, S::output_file).finish(0),
    exit_row(EXIT_ID::disk_full).run(S::report_pid, S::pause, S::log_note)
        .with_note(disk_full_note)
        .temporary(ONE_HOUR).reason("Disk full: no space left for the task's files.").with_notice(),
    // The VM, its snapshot and its disk stay for the next run.
    exit_row(EXIT_ID::start_failed_kept).run(S::report_pid, S::pause, S::log)
        .with_log_lines(
            "ERROR: The VM could not be started (%d); it is kept, with its snapshot and disk, for a later try.")
        .reason("VM failed to start; trying again later."),
};

constexpr bool rows_follow_ids() {
    int count = static_cast<int>(sizeof exit_rows / sizeof exit_rows[0]);
    for (int i = 0; i < count; i++) {
        if (static_cast<int>(exit_rows[i].id) != i) return false;
    }
    return count == static_cast<int>(EXIT_ID::start_failed_kept) + 1;
}
static_assert(rows_follow_ids(), "exit_rows must hold one row per EXIT_ID, in order");

// Steps after which the run can no longer be repeated as it was: the end
// must be recorded before them.
bool step_destroys(STEP step) {
    return step == STEP::tear_down || step == STEP::delete_trigger;
}

// Steps that act on the VM or on the guest's files: a temporary exit that
// ran one keeps its end recorded when its marker cannot be written, so
// that the next run completes it rather than running the task on.
bool step_acts(STEP step) {
    switch (step) {
    case STEP::power_off:
    case STEP::keep_vm:
    case STEP::save_or_power_off:
    case STEP::snapshot_checkpoint:
    case STEP::tear_down:
    case STEP::delete_trigger: return true;
    default: return false;
    }
}

void write_checkpoint_file(WRAPPER_STATE& state) {
    state.checkpoint.update(state.elapsed_time, state.current_cpu_time);
}

void snapshot_and_checkpoint(WRAPPER_STATE& state, VM_CONTROL& vm) {
    if (vm.take_snapshot(state.elapsed_time) == 0) count_checkpoint(state);
}

void write_output_file() {
    FILE* f = open_file_retrying("output", "w");
    bool written = f && fputs("Work Unit completed!\n", f) >= 0;
    int reason = errno;
    if (f && fclose(f) != 0 && written) {
        written = false;
        reason = errno;
    }
    if (!written) wrapper_log("ERROR: Could not write output: %s", strerror(reason));
}

void run_step(STEP step, const EXIT_ROW& row, const EXIT_DETAILS& details, int& value, WRAPPER_STATE& state,
              VM_CONTROL& vm) {
    switch (step) {
    case STEP::end: break;
    case STEP::report_pid:
        if (vm.facts().vm_pid != 0) report_vm_process(state, vm);
        break;
    case STEP::pause: state.env->sleep(5); break;
    case STEP::log:
        for (const char* line : row.log_lines) {
            if (line) wrapper_log(line, details.code);
        }
        break;
    case STEP::log_note: wrapper_log("\n%s", row.note); break;
    case STEP::restore_priority: vm.restore_vm_priority(); break;
    case STEP::power_off: vm.power_off(); break;
    case STEP::save_or_power_off:
        if (state.job.enable_vm_savestate_usage) {
            snapshot_and_checkpoint(state, vm);
            vm.save_and_stop();
        } else {
            vm.power_off();
        }
        break;
    case STEP::snapshot_checkpoint: snapshot_and_checkpoint(state, vm); break;
    case STEP::tear_down: vm.tear_down(); break;
    case STEP::keep_vm: keep_vm_for_inspection(state, vm); break;
    case STEP::checkpoint_file: write_checkpoint_file(state); break;
    case STEP::hypervisor_logs: vm.report_hypervisor_logs(true); break;
    case STEP::exit_code_only: vm.report_hypervisor_logs(false); break;
    case STEP::read_exit_status: {
        int exit_status = vm.vm_exit_status();
        value = exit_status ? exit_status : STATUS_ABORTED;
        break;
    }
    case STEP::delete_trigger:
        remove_trigger_file(SHARED_VIEW(), state.job.temporary_exit_trigger_file);
        break;
    case STEP::output_file:
        if (state.job.enable_qmol_dataformat) write_output_file();
        break;
    case STEP::completion_missing:
        if (!state.job.completion_trigger_file.empty()) {
            wrapper_log("WARNING: Virtual machine exited without the completion trigger file '%s' in shared/.",
                        state.job.completion_trigger_file.c_str());
        }
        break;
    }
}

// The text of the ending call, or null for none.
const char* end_text(const EXIT_ROW& row, const EXIT_DETAILS& details) {
    switch (row.text_source) {
    case TEXT::none: return nullptr;
    case TEXT::fixed: return row.text;
    case TEXT::details: return details.message.c_str();
    case TEXT::details_with_notice: return details.notice ? details.message.c_str() : nullptr;
    case TEXT::fixed_unless_details: return details.message.empty() ? row.text : details.message.c_str();
    }
    return nullptr;
}

EXIT_RECORD record_of(const VM_SETTINGS& settings, EXIT_ID id, int value, const EXIT_DETAILS& details) {
    EXIT_RECORD record;
    record.vm_name = settings.vm_base_name;
    record.result_name = as_one_line(settings.vm_description);
    record.exit_id = static_cast<int>(id);
    record.value = value;
    record.notice = details.notice;
    record.message = details.message;
    return record;
}

// Ends the process as after a crash, with no marker: the client starts the
// task again at once.
[[noreturn]] void end_without_marker(WRAPPER_STATE& state) {
    state.env->end_process(STATUS_WITHOUT_MARKER);
}

// The temporary exit's marker, then the end of the process. `record` is
// this end as the slot keeps it; `recorded`: it is kept there now; `acted`:
// the clean-up stopped the VM or took the guest's request. The record goes
// only once the marker is written. A marker that cannot be written ends
// the process without one, the end kept for the next run to complete
// whenever the clean-up acted, so that no run mistakes the stopped VM for
// a guest that shut down.
[[noreturn]] void end_temporarily(WRAPPER_STATE& state, const EXIT_RECORD& record, bool recorded, bool acted,
                                  const char* reason, bool notice) {
    if (state.env->write_temporary_exit(record.value, reason, reason && notice) == 0) {
        // The next start must run the task again, not repeat this exit.
        if (recorded) clear_exit_record();
        state.env->end_process(0);
    }
    wrapper_log("ERROR: The temporary exit could not be written for the client; ending without it, so that the "
                "client starts the task again.");
    if (acted && !recorded && write_exit_record(record) != 0) {
        wrapper_log("ERROR: The task's end could not be recorded either; the next run starts the task again.");
    }
    end_without_marker(state);
}

bool has_step(const EXIT_ROW& row, STEP wanted) {
    for (STEP step : row.steps) {
        if (step == wanted) return true;
    }
    return false;
}

// The first line of the row's note without its indentation, or its first
// log line.
std::string first_line_of(const EXIT_ROW& row) {
    if (!row.note) return row.log_lines[0] ? row.log_lines[0] : "";
    std::string note = row.note;
    size_t start = note.find_first_not_of(' ');
    return note.substr(start, note.find('\n') - start);
}

}  // namespace

std::vector<EXIT_OUTCOME> exit_outcomes() {
    std::vector<EXIT_OUTCOME> outcomes;
    for (const EXIT_ROW& row : exit_rows) {
        bool fixed = row.value_source == VALUE::fixed && !has_step(row, STEP::read_exit_status);
        bool fixed_text = row.text_source == TEXT::fixed || row.text_source == TEXT::fixed_unless_details;
        std::string reason = fixed_text ? row.text : "";
        outcomes.push_back({row.end == END::finish, fixed, row.value, reason, first_line_of(row)});
    }
    return outcomes;
}

int report_vm_process(const WRAPPER_STATE& state, const VM_CONTROL& vm) {
    return velix_report_status_full(state.current_cpu_time, state.last_checkpoint_cpu_time,
                                    state.job_fraction_done, vm.facts().vm_pid, state.vm_bytes_sent,
                                    state.vm_bytes_received);
}

void take_exit(WRAPPER_STATE& state, VM_CONTROL& vm, const RUN_END& end) {
    const EXIT_ROW& row = exit_rows[static_cast<int>(end.id)];
    const EXIT_DETAILS& details = end.details;
    if (end.recorded) {
        wrapper_log("An earlier run decided how the task ends; completing its clean-up and its end.");
        // This run has not seen the VM yet: the clean-up acts on its state
        // as VirtualBox reports it now.
        vm.adopt_named_vm();
    }
    int value = end.recorded || row.value_source == VALUE::code ? details.code : row.value;
    bool recorded = end.recorded;
    bool acted = false;
    for (STEP step : row.steps) {
        if (step == STEP::end) break;
        // The recorded status already holds the exit code read then.
        if (end.recorded && step == STEP::read_exit_status) continue;
        // A finish after a failure keeps the VM when the run was asked to.
        if (step == STEP::tear_down && state.keep_vm_on_error && row.end == END::finish && value != 0) {
            step = STEP::keep_vm;
        }
        if (!recorded && step_destroys(step)) {
            int reason = 0;
            int result = write_exit_record(record_of(state.vm_settings, end.id, value, details), &reason);
            if (result != 0) {
                wrapper_log("ERROR: The task's end could not be recorded: %s (%d); ending without its clean-up, so "
                            "that the next run decides again.",
                            strerror(reason), result);
                end_without_marker(state);
            }
            recorded = true;
        }
        acted = acted || step_acts(step);
        run_step(step, row, details, value, state, vm);
    }
    const char* text = end_text(row, details);
    bool notice = row.text_source == TEXT::details_with_notice ? details.notice : row.notice;
    if (row.end == END::temporary) {
        end_temporarily(state, record_of(state.vm_settings, end.id, value, details), recorded, acted, text, notice);
    }
    if (text) state.env->finish_with_message(value, text, notice);
    state.env->finish(value);
}

MAYBE_END recorded_end(const VM_SETTINGS& settings) {
    EXIT_RECORD record;
    RECORD_READ read = read_exit_record(record);
    if (read == RECORD_READ::none) return {};
    if (read == RECORD_READ::unreadable) {
        wrapper_log("Removing a task outcome record that cannot be read.");
        clear_exit_record();
        return {};
    }
    if (record.vm_name != settings.vm_base_name || record.result_name != as_one_line(settings.vm_description)) {
        wrapper_log("Removing the task outcome recorded for another task (VM '%s', result '%s').",
                    record.vm_name.c_str(), record.result_name.c_str());
        clear_exit_record();
        return {};
    }
    if (record.exit_id < 0 || record.exit_id > static_cast<int>(EXIT_ID::start_failed_kept)) {
        wrapper_log("Ignoring an unknown task outcome recorded by an earlier run (%d).", record.exit_id);
        clear_exit_record();
        return {};
    }
    return RUN_END{static_cast<EXIT_ID>(record.exit_id), {record.value, record.message, record.notice}, true};
}
