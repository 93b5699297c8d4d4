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

struct EXIT_ROW {
    EXIT_ID id;
    STEP steps[6];
    const char* log_lines[2];  // printf formats; "%d" takes details.code
    const char* note;
    END end;
    VALUE value_source;
    int value;
    TEXT text_source;
    const char* text;
    bool notice;
};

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

// In the order of EXIT_ID, one row each (checked below).
constexpr EXIT_ROW exit_rows[] = {
    {EXIT_ID::slot_dir_unreadable, {S::log},
     {"ERROR: The slot directory's path cannot be read; no VM command can name the task's files."}, nullptr,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed, "Slot directory path unreadable.", false},
    {EXIT_ID::hypervisor_not_detected, {S::log, S::hypervisor_logs},
     {"Could not detect VM Hypervisor. Rescheduling execution for a later date."}, nullptr,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed_unless_details, "Detection of VM Hypervisor failed.", false},
    {EXIT_ID::incompatible_configuration, {S::log},
     {"Invalid configuration detected.",
      "NOTE: VELIX cannot be installed as a service and run VirtualBox in headfull mode at the same time."},
     nullptr, END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed, "Incompatible configuration detected.", false},
    {EXIT_ID::incompatible_vbox_version, {S::log},
     {"Incompatible version of VirtualBox detected. Please upgrade to a later version."}, nullptr,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed,
     "Incompatible version of VirtualBox detected; please upgrade.", true},
    {EXIT_ID::hypervisor_unusable, {S::log},
     {"Could not communicate with VM Hypervisor. Rescheduling execution for a later date."}, nullptr,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::details, nullptr, false},
    {EXIT_ID::job_file_unreadable, {S::log}, {"ERROR: Cannot parse job file: %d"}, nullptr,
     END::finish, VALUE::code, 0, TEXT::none, nullptr, false},

    {EXIT_ID::environment_cleanup, {S::report_pid, S::pause, S::log_note}, {}, cleanup_note,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed, cleanup_reason, false},
    {EXIT_ID::vm_already_running, {S::report_pid, S::pause, S::log_note}, {}, already_running_note,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed, cleanup_reason, false},
    {EXIT_ID::session_lock, {S::report_pid, S::pause, S::log_note}, {}, session_lock_note,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed, cleanup_reason, false},
    {EXIT_ID::client_upgrade_needed, {S::report_pid, S::pause}, {}, nullptr,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed, "Please upgrade VELIX to the latest version.", false},
    {EXIT_ID::service_crashed, {S::checkpoint_file, S::log_note}, {}, service_crash_note,
     END::finish, VALUE::fixed, E_EXEC_CALL, TEXT::none, nullptr, false},
    {EXIT_ID::bring_up_failed, {S::tear_down, S::checkpoint_file, S::hypervisor_logs}, {}, nullptr,
     END::finish, VALUE::code, 0, TEXT::none, nullptr, false},

    {EXIT_ID::hwvirt_disabled, {S::tear_down, S::checkpoint_file, S::log_note}, {}, hwvirt_disabled_note,
     END::finish, VALUE::fixed, E_EXEC_CALL, TEXT::none, nullptr, false},
    // A VM that never came online is a failure, never a success: this row
    // and not_online finish with E_EXEC_CALL.
    {EXIT_ID::hwvirt_missing, {S::tear_down, S::checkpoint_file, S::log_note}, {}, hwvirt_missing_note,
     END::finish, VALUE::fixed, E_EXEC_CALL, TEXT::none, nullptr, false},
    {EXIT_ID::hwvirt_in_use, {S::report_pid, S::pause, S::log_note}, {}, hwvirt_in_use_note,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed,
     "Forign VM Hypervisor locked hardware acceleration features.", false},
    {EXIT_ID::host_out_of_memory_at_start, {S::report_pid, S::pause, S::log_note}, {}, host_memory_note,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed,
     "VM Hypervisor was unable to allocate enough memory to start VM.", false},
    {EXIT_ID::online_timeout, {S::report_pid, S::pause, S::log_note, S::hypervisor_logs}, {}, online_timeout_note,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed,
     "VM Hypervisor failed to enter an online state in a timely fashion.", false},
    {EXIT_ID::not_online, {S::tear_down, S::checkpoint_file}, {}, nullptr,
     END::finish, VALUE::fixed, E_EXEC_CALL, TEXT::none, nullptr, false},

    {EXIT_ID::vbox_unreachable, {S::log, S::restore_priority, S::power_off},
     {"ERROR: Kelpvisor lost communication with VirtualBox, rescheduling task for a later time."}, nullptr,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed, unmanageable_reason, false},
    {EXIT_ID::quit, {S::restore_priority, S::save_or_power_off}, {}, nullptr,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::none, nullptr, false},
    {EXIT_ID::abort, {S::restore_priority, S::tear_down, S::hypervisor_logs}, {}, nullptr,
     END::finish, VALUE::fixed, STATUS_ABORTED, TEXT::none, nullptr, false},
    {EXIT_ID::heartbeat_failed, {S::restore_priority, S::tear_down}, {}, nullptr,
     END::finish, VALUE::fixed, STATUS_ABORTED, TEXT::none, nullptr, false},
    {EXIT_ID::completion_trigger, {S::restore_priority, S::tear_down}, {}, nullptr,
     END::finish, VALUE::code, 0, TEXT::details_with_notice, nullptr, false},
    {EXIT_ID::temporary_exit_trigger,
     {S::delete_trigger, S::restore_priority, S::snapshot_checkpoint, S::power_off}, {}, nullptr,
     END::temporary, VALUE::code, 0, TEXT::details_with_notice, nullptr, false},
    // The host (or someone by hand) saved the VM: its saved state is the
    // task's work, so the VM is left exactly as it is for the next run.
    {EXIT_ID::saved_elsewhere, {S::log},
     {"NOTE: VM state was saved outside of this program; leaving it saved and rescheduling the task."},
     nullptr, END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed, unmanageable_reason, false},
    {EXIT_ID::host_out_of_memory, {S::log, S::restore_priority, S::power_off},
     {"NOTE: VirtualBox has failed to allocate enough memory to continue.",
      "  This might be a temporary problem and so this job will be rescheduled for another time."},
     nullptr, END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed,
     "VM Hypervisor was unable to allocate enough memory.", false},
    {EXIT_ID::premature_shutdown, {S::read_exit_status, S::tear_down, S::log, S::hypervisor_logs},
     {"VM Premature Shutdown Detected."}, nullptr,
     END::finish, VALUE::fixed, STATUS_ABORTED, TEXT::none, nullptr, false},
    // A job that names a completion file expects the guest to end through
    // it: a guest that powered off without it most likely failed.
    {EXIT_ID::vm_exited, {S::tear_down, S::log, S::completion_missing, S::exit_code_only},
     {"Virtual machine exited."}, nullptr,
     END::finish, VALUE::fixed, 0, TEXT::none, nullptr, false},
    {EXIT_ID::guest_out_of_memory, {S::log, S::restore_priority, S::hypervisor_logs, S::power_off},
     {"ERROR: VM reports there is not enough memory to finish the task."}, nullptr,
     END::finish, VALUE::fixed, STATUS_GUEST_OUT_OF_MEMORY, TEXT::none, nullptr, false},
    {EXIT_ID::pause_refused, {S::log, S::power_off},
     {"ERROR: VM task failed to pause, rescheduling task for a later time."}, nullptr,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed, unmanageable_reason, false},
    {EXIT_ID::resume_refused, {S::log, S::power_off},
     {"ERROR: VM task failed to resume, rescheduling task for a later time."}, nullptr,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed, unmanageable_reason, false},
    {EXIT_ID::snapshot_failed, {S::log, S::power_off},
     {"ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (%d)"}, nullptr,
     END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed, unmanageable_reason, false},
    {EXIT_ID::job_duration_reached, {S::tear_down, S::output_file}, {}, nullptr,
     END::finish, VALUE::fixed, 0, TEXT::none, nullptr, false},
    {EXIT_ID::disk_full, {S::report_pid, S::pause, S::log_note}, {}, disk_full_note,
     END::temporary, VALUE::fixed, ONE_HOUR, TEXT::fixed, "Disk full: no space left for the task's files.", true},
    // The VM, its snapshot and its disk stay for the next run.
    {EXIT_ID::start_failed_kept, {S::report_pid, S::pause, S::log},
     {"ERROR: The VM could not be started (%d); it is kept, with its snapshot and disk, for a later try."},
     nullptr, END::temporary, VALUE::fixed, ONE_DAY, TEXT::fixed, "VM failed to start; trying again later.", false},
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
