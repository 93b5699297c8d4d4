// VM_RUN_STATE: what the VM controller keeps of this run besides the
// values it was handed and the facts it hands out: the VM it aims at, what
// the last state query and the last look at the logs found, and its own
// time limits and counters. A plain record, owned by the controller.
#pragma once

#include <string>

namespace vboxmanage {

// Limits of the start and of the save of the VM's state, far beyond what a
// healthy host takes: 10 and 30 minutes. The environment variables
// KELPVISOR_START_LIMIT and KELPVISOR_SAVE_LIMIT may shorten them (read by
// setup_environment). Every other command has DEFAULT_COMMAND_TIMEOUT, the
// snapshot commands none (0).
constexpr double START_COMMAND_TIMEOUT = 600.0;
constexpr double SAVE_COMMAND_TIMEOUT = 1800.0;

// The time prefix of the newest guest log line relayed.
struct GUEST_LOG_STAMP {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int fraction = 0;
};

// The controller's own state of this run, beside the facts it hands out.
struct VM_RUN_STATE {
    // The VM the operations aim at: vm_base_name once it is registered.
    std::string vm_id;
    // The VM's UUID and VirtualBox's name of its state ("running") as the
    // last successful state query read them; empty before.
    std::string vm_uuid;
    std::string vm_state;
    // The state name the last query that logs state changes saw.
    std::string logged_state = "poweroff";
    // VirtualBox's state keeps a VM process (every online state, and a VM
    // stopped by a fatal guest error): only then can a power-off reach it.
    bool has_vm_process = false;
    // This run started the VM (the guest log relay waits for it).
    bool launched_ok = false;
    std::string vbox_user_home;
    std::string guest_additions_iso;
    // Seconds after which a start and a save that have not returned are
    // killed; a killed run is a temporary fault of the host.
    double start_timeout_seconds = START_COMMAND_TIMEOUT;
    double save_timeout_seconds = SAVE_COMMAND_TIMEOUT;
    // The end of the VM log as the last look read it (VM_LOG_TAIL_BYTES).
    std::string vm_log_tail;
    // The ends of the VM log and the start-up log as tear_down found them
    // before removing the VM with its log folder; the log dump shows them
    // once the files are gone.
    std::string removed_vm_log;
    std::string removed_startup_log;
    // What the last failing start command printed; the failure classifiers
    // search it as well as vm_log_tail, since a VM that cannot start may
    // give its cause only there. Empty after a successful start.
    std::string start_failure_output;
    GUEST_LOG_STAMP last_guest_log_stamp;
    double peak_cpu_seconds = 0.0;
    // VBoxManage runs killed at their time-out in this process so far.
    int timed_out_runs = 0;
    // An earlier run's call still running was waited for (and ended), once
    // before this run's first command.
    bool earlier_call_ended = false;
    // A failed write of each trace log was logged.
    bool replay_failure_logged = false;
    bool trace_failure_logged = false;
};

}  // namespace vboxmanage
