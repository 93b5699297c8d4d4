// Reading the VM's state from VirtualBox and mirroring it in the
// controller's state flags.
#include <cstring>
#include <string>

#include "support/error_codes.h"
#include "support/proc_util.h"
#include "support/wrapper_log.h"
#include "vm/vm_arguments.h"

namespace vboxmanage {

namespace {

struct STATE_FLAGS {
    const char* name;
    bool online;
    bool paused;
    bool saving;
    bool restoring;
    bool crashed;
};

// VirtualBox's state names and the flags they stand for; a name not listed
// clears every flag.
constexpr STATE_FLAGS state_table[] = {
    {"running", true, false, false, false, false},
    {"paused", true, true, false, false, false},
    {"starting", true, false, false, false, false},
    {"stopping", true, false, false, false, false},
    {"saving", true, false, true, false, false},
    {"restoring", true, false, false, true, false},
    {"livesnapshotting", true, false, false, false, false},
    {"deletingsnapshotlive", true, false, false, false, false},
    {"deletingsnapshotlivepaused", true, false, false, false, false},
    {"aborted", false, false, false, false, true},
    {"gurumeditation", false, false, false, false, true},
};

constexpr STATE_FLAGS unknown_state = {"", false, false, false, false, false};

const STATE_FLAGS* find_state(const std::string& name) {
    for (const STATE_FLAGS& row : state_table) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

// The state name last seen by a call that logs state changes, shared by
// every controller of the process.
std::string& previous_state_name() {
    static std::string name = "poweroff";
    return name;
}

constexpr const char* STATE_MARK = "VMState=\"";

}  // namespace

int VBOX_VM::refresh_state(bool log_state) {
    if (launched_ok && vm_pid != 0 && !process_alive(vm_pid)) {
        wrapper_log("Status Report: virtualbox/vboxheadless is no longer running.");
    }

    std::string command = "showvminfo " + quoted_arg(vm_id) + " --machinereadable ";
    std::string output;
    int result = run_vboxmanage(command, output, "VM state", false, false, false);
    size_t mark = result == 0 ? output.find(STATE_MARK) : std::string::npos;
    if (mark != std::string::npos) {
        size_t start = mark + strlen(STATE_MARK);
        size_t end = output.find('"', start);
        std::string name = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const STATE_FLAGS* row = find_state(name);
        const STATE_FLAGS& flags = row ? *row : unknown_state;
        is_online = flags.online;
        is_paused = flags.paused;
        is_saving = flags.saving;
        is_restoring = flags.restoring;
        is_crashed = flags.crashed;
        if (log_state) {
            if (!row) wrapper_log("VM is no longer is a running state. It is in '%s'.", name.c_str());
            std::string& previous = previous_state_name();
            if (name != previous) {
                wrapper_log("VM state change detected. (old = '%s', new = '%s')", previous.c_str(), name.c_str());
                previous = name;
            }
        }
        result = 0;
    } else {
        result = E_EXEC_CALL;
    }

    read_vm_log(vm_log_tail, true, 8192);
    relay_guest_log();
    return result;
}

}  // namespace vboxmanage
