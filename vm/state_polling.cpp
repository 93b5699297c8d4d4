// Reading the VM's state from VirtualBox and mirroring it in the
// controller's state flags; the poll's cheaper look, which asks only when
// the state may have changed.
#include <cstring>
#include <string>

#include "support/error_codes.h"
#include "support/proc_util.h"
#include "support/wrapper_log.h"
#include "vm/vbox_vm.h"

namespace vboxmanage {

namespace {

struct STATE_FLAGS {
    const char* name;
    bool online;
    bool paused;
    bool saving;
    bool restoring;
    bool crashed;
    // The VM process still runs in this state: every online state, and a
    // VM stopped by a fatal guest error; an aborted VM has lost it.
    bool process;
};

// VirtualBox's state names and the flags they stand for; a name not listed
// clears every flag.
constexpr STATE_FLAGS state_table[] = {
    {"running", true, false, false, false, false, true},
    {"paused", true, true, false, false, false, true},
    {"starting", true, false, false, false, false, true},
    {"stopping", true, false, false, false, false, true},
    {"saving", true, false, true, false, false, true},
    {"restoring", true, false, false, true, false, true},
    {"livesnapshotting", true, false, false, false, false, true},
    {"deletingsnapshotlive", true, false, false, false, false, true},
    {"deletingsnapshotlivepaused", true, false, false, false, false, true},
    {"aborted", false, false, false, false, true, false},
    {"gurumeditation", false, false, false, false, true, true},
};

constexpr STATE_FLAGS unknown_state = {"", false, false, false, false, false, false};

// A VM whose state was saved to disk; not listed above, so it still counts
// as a state that is not a running one.
constexpr const char* SAVED_STATE = "saved";

const STATE_FLAGS* find_state(const std::string& name) {
    for (const STATE_FLAGS& row : state_table) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

constexpr const char* STATE_MARK = "VMState=\"";
constexpr const char* CABLE_MARK = "\ncableconnected1=\"";
constexpr const char* UUID_MARK = "\nUUID=\"";

// The value after `mark` up to the next double quote; false without `mark`.
bool quoted_value_after(const std::string& output, const char* mark, std::string& value) {
    size_t at = output.find(mark);
    if (at == std::string::npos) return false;
    size_t start = at + strlen(mark);
    size_t end = output.find('"', start);
    value = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

}  // namespace

int VBOX_VM::watch_state() {
    if (vm_process_lost()) state_watch_.vm_process_gone();
    // A query due already needs no look at the log: refresh_state reads it.
    // A log that has not grown since the last look holds nothing new: no
    // guest lines to relay, the same tail.
    const double now = runner_->now();
    FILE_END log;
    if (!state_watch_.query_due(now, job_.state_query_interval) &&
        !(stat_file_end(vm_log_path().c_str(), log) == 0 && state_watch_.log_unchanged(log))) {
        refresh_vm_log();
    }
    if (!state_watch_.query_due(now, job_.state_query_interval)) return 0;
    return refresh_state(true);
}

bool VBOX_VM::vm_process_lost() {
    return run_.launched_ok && facts_.vm_pid != 0 && vm_process_watch_.ended(facts_.vm_pid);
}

int VBOX_VM::refresh_state(bool log_state) {
    if (vm_process_lost()) {
        wrapper_log("Status Report: virtualbox/vboxheadless is no longer running.");
    }

    // Once a second: neither logged nor retried nor traced.
    static constexpr CALL_OPTIONS POLL = {false, false, false, DEFAULT_COMMAND_TIMEOUT};
    VBOX_CALL call("VM state", POLL);
    call.words("showvminfo").quoted(run_.vm_id).words("--machinereadable").end_blank();
    std::string output;
    int result = run_vboxmanage(call, output);
    std::string name;
    if (result == 0 && quoted_value_after(output, STATE_MARK, name)) {
        const STATE_FLAGS* row = find_state(name);
        const STATE_FLAGS& flags = row ? *row : unknown_state;
        facts_.is_online = flags.online;
        facts_.is_paused = flags.paused;
        facts_.is_saving = flags.saving;
        facts_.is_restoring = flags.restoring;
        facts_.is_crashed = flags.crashed;
        run_.has_vm_process = flags.process;
        facts_.is_saved = name == SAVED_STATE;
        quoted_value_after(output, UUID_MARK, run_.vm_uuid);
        run_.vm_state = name;
        // The VM may come back from a snapshot or a saved state with its
        // link off; the program's idea of the link follows the VM's.
        std::string cable;
        if (quoted_value_after(output, CABLE_MARK, cable)) facts_.network_off = cable == "off";
        if (log_state) {
            if (!row) wrapper_log("VM is no longer is a running state. It is in '%s'.", name.c_str());
            std::string& previous = run_.logged_state;
            if (name != previous) {
                wrapper_log("VM state change detected. (old = '%s', new = '%s')", previous.c_str(), name.c_str());
                previous = name;
            }
        }
        result = 0;
        state_watch_.queried(runner_->now(), name);
        facts_.state_answers = state_watch_.answers();
        facts_.change_logged = state_watch_.answer_followed_line();
    } else {
        result = E_EXEC_CALL;
    }

    refresh_vm_log();
    return result;
}

}  // namespace vboxmanage
