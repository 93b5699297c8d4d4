// The two composite operations: bringing the task's VM from nothing to
// starting, and removing it with its media.
#include <cstring>

#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/wrapper_log.h"
#include "vm/build_record.h"
#include "vm/vbox_vm.h"

namespace vboxmanage {

namespace {

// Gives VirtualBox time to finish removing the VM and its media before the
// caller goes on.
constexpr double TEAR_DOWN_PAUSE_SECONDS = 5.0;

// Whether a failed start may lie in the VM's saved state itself, rather
// than in the host's service, another application's session lock or the
// command's own run.
bool may_lie_in_saved_state(int start_result) {
    switch (start_result) {
    case 0:
    case E_TIMED_OUT:
    case E_FILE_OPEN:
    case vboxmanage::RPC_S_SERVER_UNAVAILABLE:
    case vboxmanage::VBOX_E_INVALID_OBJECT_STATE:
    case vboxmanage::CO_E_SERVER_EXEC_FAILURE: return false;
    default: return true;
    }
}

}  // namespace

int VBOX_VM::build_recorded_vm() {
    clear_vm_build_record();
    int result = build_vm();
    if (result) return result;
    // Without its record the complete VM would pass at the next start for
    // a half-built one: it must not run before the record is in place.
    int reason = 0;
    result = record_vm_build(settings_.vm_base_name, reason);
    if (result == 0) return 0;
    wrapper_log("ERROR: The record of the VM's completed build could not be written: %s (%d); "
                "trying the task again later.",
                strerror(reason), result);
    return disk_full_error(reason) ? VM_DISK_FULL : VM_RETRY_LATER;
}

int VBOX_VM::rebuild_unfinished_vm() {
    wrapper_log("The VM's build was never completed; removing it and building it again.");
    clear_vm_build_record();
    run_.vm_id = settings_.vm_base_name;
    // A VM that still holds its process (running, or stopped by a fatal
    // guest error) keeps its session and cannot be taken apart.
    refresh_state(false);
    if (run_.has_vm_process && power_off() != 0) return E_STILL_RUNNING;
    // A VM that still holds the task's disk is left as it is.
    if (unregister_vm(false)) return VM_RETRY_LATER;
    return build_recorded_vm();
}

int VBOX_VM::restore_checkpoint_snapshot() {
    int result = restore_snapshot();
    if (result == vboxmanage::VBOX_E_OBJECT_NOT_FOUND) {
        wrapper_log("The checkpoint's snapshot no longer exists; starting the VM from its current disk.");
        result = 0;
    }
    return result;
}

int VBOX_VM::bring_up(bool from_snapshot, const CLIENT_STOPPING& client_stopping) {
    // A VBoxManage run killed at its time-out means that the host's
    // VirtualBox is wedged: a temporary fault. Whatever step it hit, the
    // task is tried again later and nothing of it is deleted.
    const int time_outs_before = run_.timed_out_runs;
    auto timed_out = [&] { return run_.timed_out_runs != time_outs_before; };

    int result = query_registration();
    if (timed_out()) return VM_RETRY_LATER;
    bool built = vm_build_recorded(settings_.vm_base_name);
    if (result == E_ABSENT) {
        if (vbox_file_exists()) {
            result = register_saved_vm();
            if (result == 0 && !built) result = rebuild_unfinished_vm();
        } else {
            bool disk_known = disk_image_known();
            if (timed_out()) return VM_RETRY_LATER;
            if (disk_known) {
                result = purge_stale_vm();
                if (timed_out()) return VM_RETRY_LATER;
                if (result) return result;
            }
            result = build_recorded_vm();
        }
        if (timed_out()) return VM_RETRY_LATER;
        if (result) return result;
    } else if (!built) {
        result = rebuild_unfinished_vm();
        if (timed_out()) return VM_RETRY_LATER;
        if (result) return result;
    }

    if (settings_.register_only_mode) return E_FILE_OPEN;
    run_.vm_id = settings_.vm_base_name;

    refresh_state(false);
    if (timed_out()) return VM_RETRY_LATER;
    // A VM still holding its process (running, or stopped by a fatal guest
    // error in an earlier run) keeps its session and cannot be started.
    if (run_.has_vm_process && power_off() != 0) return timed_out() ? VM_RETRY_LATER : E_STILL_RUNNING;

    // A saved state is never older than the current snapshot (snapshots are
    // taken of the running VM, and restoring one leaves the VM saved at it),
    // so a saved VM starts from its saved state and keeps the work done
    // since the snapshot.
    if (from_snapshot && !facts_.is_saved) {
        result = restore_checkpoint_snapshot();
        if (result) return timed_out() ? VM_RETRY_LATER : result;
    }

    if (client_stopping()) return VM_RETRY_LATER;
    bool starts_saved = facts_.is_saved;
    result = power_on();
    // A cause the start names (hardware acceleration off, missing or held by
    // another hypervisor, too little host memory) lies with the host, not
    // in the saved state, which keeps the work since the snapshot for the
    // start on a mended host.
    if (starts_saved && may_lie_in_saved_state(result) && !timed_out() && !start_failure_known(*this)) {
        // A saved state that cannot be loaded (a save cut short, a damaged
        // state file) would fail every start: without it the VM starts from
        // the checkpoint's snapshot, or from its disk.
        wrapper_log("The VM could not be started from its saved state; discarding the saved state.");
        discard_saved_state();
        facts_.start_refused = false;
        result = from_snapshot ? restore_checkpoint_snapshot() : 0;
        if (result) return timed_out() ? VM_RETRY_LATER : result;
        result = power_on();
    }
    if (result == E_TIMED_OUT) {
        // The VM may be running without its process id showing: it must not
        // run on unwatched until the next attempt.
        power_off();
        return VM_RETRY_LATER;
    }
    return result;
}

void VBOX_VM::tear_down() {
    clear_vm_build_record();
    power_off();
    // Unregistering deletes the VM's log folder; a dump of the logs after
    // the tear-down shows what they held.
    read_vm_log(run_.removed_vm_log, true, LOG_DUMP_BYTES);
    read_startup_log(run_.removed_startup_log, true, LOG_DUMP_BYTES);
    unregister_vm(true);
    runner_->pause(TEAR_DOWN_PAUSE_SECONDS);
}

}  // namespace vboxmanage
