// Checkpoint snapshots: taking one, deleting all but the current one (or
// all), and restoring the current one. Snapshot commands run without a
// time limit: how long they take grows with the VM's memory and disk.
#include <climits>
#include <string>

#include "support/wrapper_log.h"
#include "vm/vbox_vm.h"

namespace vboxmanage {

namespace {

// A snapshot command; `log_error` as the operation asks.
VBOX_CALL snapshot_call(const char* item, const std::string& vm_id, bool log_error = true) {
    CALL_OPTIONS options;
    options.log_error = log_error;
    options.retry_failures = false;
    options.timeout_seconds = 0;
    VBOX_CALL call(item, options);
    call.words("snapshot").quoted(vm_id);
    return call;
}

constexpr const char* UUID_MARK = "(UUID: ";

// Whole seconds, truncated; values beyond the range of int are held at its
// ends rather than converted with undefined results.
int whole_seconds(double seconds) {
    if (!(seconds > INT_MIN)) return INT_MIN;
    if (seconds >= INT_MAX) return INT_MAX;
    return static_cast<int>(seconds);
}

}  // namespace

int VBOX_VM::take_snapshot(double elapsed_seconds) {
    if (job_.disable_automatic_checkpoints) return 0;
    wrapper_log("Creating new snapshot for VM.");
    // A VM that was already paused (the client suspended the task) stays
    // paused after the snapshot.
    const bool was_paused = facts_.is_paused;
    if (!was_paused) pause_vm();

    VBOX_CALL call = snapshot_call("create new snapshot", run_.vm_id);
    call.options.retry_failures = true;
    call.words("take").arg("velix_" + std::to_string(whole_seconds(elapsed_seconds)));
    int result = run_vboxmanage(call);
    if (result) return result;

    if (!was_paused) resume_vm();
    refresh_state(false);
    return prune_snapshots(false);
}

int VBOX_VM::prune_snapshots(bool delete_all) {
    const bool log_error = !delete_all;
    std::string output;
    int result = run_vboxmanage(snapshot_call("enumerate snapshot(s)", run_.vm_id, log_error).words("list").end_blank(),
                                output);
    if (result) return result;

    // Lines are walked from the last to the first, so that snapshots listed
    // later (taken from those listed earlier) go first. A line runs from a
    // line feed up to the next one; text after the last line feed is not
    // looked at.
    const std::string list = " \n" + output;
    size_t line_end = list.rfind('\n');
    while (line_end > 1) {
        size_t line_start = list.rfind('\n', line_end - 1);
        const std::string line = list.substr(line_start, line_end - line_start);
        line_end = line_start;

        if (line.find("does not have any snapshots") != std::string::npos) return 0;
        if (!delete_all && line.find('*') != std::string::npos) continue;
        size_t mark = line.find(UUID_MARK);
        if (mark == std::string::npos) continue;
        size_t start = mark + 7;
        size_t end = line.find(')', start);
        const std::string uuid = line.substr(start, end == std::string::npos ? std::string::npos : end - start);

        wrapper_log("Deleting stale snapshot.");
        result = run_vboxmanage(
            snapshot_call("delete stale snapshot", run_.vm_id, log_error).words("delete").quoted(uuid).end_blank(), output);
        if (result) return result;
    }
    return 0;
}

int VBOX_VM::restore_snapshot() {
    if (job_.disable_automatic_checkpoints) return 0;
    wrapper_log("Restore from previously saved snapshot.");
    int result = run_vboxmanage(snapshot_call("restore current snapshot", run_.vm_id).words("restorecurrent").end_blank());
    if (result) return result;
    wrapper_log("Restore completed.");
    return 0;
}

}  // namespace vboxmanage
