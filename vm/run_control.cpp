// Starting, stopping, pausing and resuming the VM, and dropping its saved
// state.
#include <string>

#include "initdata/app_init_data.h"
#include "support/error_codes.h"
#include "support/proc_util.h"
#include "support/wrapper_log.h"
#include "vm/vbox_vm.h"

namespace vboxmanage {

namespace {

// Waits of one second for the VM process to write its id: at most 46.
constexpr int PID_WAIT_LIMIT = 45;

// How long a stopping VM may take before it is killed, in seconds of the
// runner's clock.
constexpr double STOP_DEADLINE_SECONDS = 300.0;

}  // namespace

// The two ways of stopping the VM differ only in these texts and limits.
struct STOP_TEXTS {
    const char* first_line;
    const char* action;
    const char* item;
    const char* still_online;
    // A VM that stopped on a fatal guest error is not online but still
    // holds its session and process: powering off must still reach it.
    bool reaches_crashed_vm;
    // Saving writes the whole guest memory to disk and may take minutes:
    // it has the controller's save limit instead of the common time-out.
    bool saves;
};

constexpr STOP_TEXTS save_texts = {"Stopping VM.", "savestate", "stop VM", "VM did not stop when requested.",
                                   false, true};
constexpr STOP_TEXTS poweroff_texts = {"Powering off VM.", "poweroff", "poweroff VM",
                                       "VM did not power off when requested.", true, false};

// Runs the stop command, waits up to 300 seconds for the VM to go off, and
// kills its process when it does not. It acts on the VM's state as
// VirtualBox reports it now, not as the last poll saw it; when the query
// fails, the last known state stands.
int VBOX_VM::stop_vm(VBOX_VM& vm, const STOP_TEXTS& texts) {
    wrapper_log("%s", texts.first_line);
    vm.refresh_state(false);
    bool reachable = vm.facts_.is_online || (texts.reaches_crashed_vm && vm.run_.has_vm_process);
    if (!reachable) return 0;

    CALL_OPTIONS options;
    options.retry_failures = false;
    options.timeout_seconds = texts.saves ? vm.run_.save_timeout_seconds : DEFAULT_COMMAND_TIMEOUT;
    // A save cut short at its limit leaves the VM saving or running: it is
    // killed below, and the next run starts from the last snapshot.
    int result =
        vm.run_vboxmanage(VBOX_CALL(texts.item, options).words("controlvm").quoted(vm.run_.vm_id).words(texts.action));
    if (result == 0) {
        double deadline = vm.runner_->now() + STOP_DEADLINE_SECONDS;
        for (;;) {
            vm.refresh_state(false);
            if (!vm.facts_.is_online && !vm.facts_.is_saving) break;
            if (vm.runner_->now() >= deadline) break;
            vm.runner_->pause(1.0);
        }
    }
    if (!vm.facts_.is_online) {
        wrapper_log("Successfully stopped VM.");
        return 0;
    }

    wrapper_log("%s", texts.still_online);
    result = kill_process(vm.facts_.vm_pid);
    wrapper_log(result ? "VM was NOT successfully terminated." : "VM was successfully terminated.");
    return result;
}

// Whether the failing start's output or the VM log names a cause of the
// host or the VM that another try cannot mend.
bool VBOX_VM::start_failure_known(VBOX_VM& vm) {
    return vm.log_shows_hwvirt_disabled() || vm.log_shows_hwvirt_missing() || vm.log_shows_hwvirt_in_use() ||
           vm.log_shows_host_out_of_memory();
}

// Runs the start command, again after a passing failure that names no
// known cause, until it has had its tries; its result, and what its last
// failing run printed in start_failure_output.
int VBOX_VM::start_command(VBOX_VM& vm, const VBOX_CALL& call) {
    for (int tries = 1;; ++tries) {
        std::string output;
        int result = vm.run_vboxmanage(call, output);
        vm.run_.start_failure_output = result ? output : std::string();
        if (!is_passing_failure(result) || tries >= PASSING_FAILURE_TRIES || start_failure_known(vm)) return result;
        wrapper_log("The VM's start failed (%d); trying again in %.0f seconds.", result, PASSING_FAILURE_PAUSE);
        vm.runner_->pause(PASSING_FAILURE_PAUSE);
    }
}

int VBOX_VM::power_on() {
    const APP_INIT_DATA& aid = init_data_;
    wrapper_log("Starting VM. (%s, slot#%d)", run_.vm_id.c_str(), aid.slot);

    // The tail read before this start is the previous run's log: a failure
    // of this start is judged only by its own output and log.
    run_.vm_log_tail.clear();
    // The new VM process writes a new log whose stamps start again at 0.
    run_.last_guest_log_stamp = GUEST_LOG_STAMP();
    CALL_OPTIONS options;
    options.retry_failures = false;
    options.timeout_seconds = run_.start_timeout_seconds;
    VBOX_CALL call("start VM", options);
    call.words("startvm").quoted(run_.vm_id);
    if (settings_.run_headless) call.words("--type headless");
    int result = start_command(*this, call);
    facts_.start_refused = result != 0;
    if (result == 0) {
        // A process id from an earlier start must not pass for the new one.
        facts_.vm_pid = 0;
        for (int waits = 1;; ++waits) {
            runner_->pause(1.0);
            read_vm_pid();
            if (facts_.vm_pid != 0) break;
            if (waits > PID_WAIT_LIMIT) {
                result = E_TIMED_OUT;
                break;
            }
        }
    }

    if (result == 0) {
        wrapper_log("Successfully started VM. (PID = '%d')", facts_.vm_pid);
        run_.launched_ok = true;
    } else {
        wrapper_log("VM failed to start.");
    }
    return result;
}

int VBOX_VM::save_and_stop() {
    return stop_vm(*this, save_texts);
}

int VBOX_VM::power_off() {
    return stop_vm(*this, poweroff_texts);
}

int VBOX_VM::discard_saved_state() {
    return run_vboxmanage(VBOX_CALL("discard saved state", QUIET_CALL).words("discardstate").quoted(run_.vm_id).end_blank());
}

int VBOX_VM::pause_vm() {
    restore_vm_priority();
    int result = run_vboxmanage(VBOX_CALL("pause VM").words("controlvm").quoted(run_.vm_id).words("pause"));
    if (result == 0) facts_.is_paused = true;
    return result;
}

int VBOX_VM::resume_vm() {
    lower_vm_priority();
    int result = run_vboxmanage(VBOX_CALL("resume VM").words("controlvm").quoted(run_.vm_id).words("resume"));
    if (result == 0) facts_.is_paused = false;
    return result;
}

}  // namespace vboxmanage
