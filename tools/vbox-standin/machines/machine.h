// The machine a VM process runs, behind one interface with two back ends:
// the scripted guest (machines/scripted) and a real guest in the emulator
// (machines/emulator). The VM process (vm_process.cpp) owns everything
// the two share: the state, the guest clock, the control requests, the
// log lines of state changes and how the process ends. A back end only
// carries out what it is asked and reports what its guest did by itself.
// A machine belongs to the VM process's one thread.
#pragma once

#include <memory>
#include <string>

#include "tools/vbox-standin/machines/vm_log.h"
#include "tools/vbox-standin/registry/vm_record.h"
#include "tools/vbox-standin/scenario/scenario.h"

namespace vbox_standin {

// What a guest did by itself, as seen in one step.
enum class GUEST_END {
    NONE,
    POWEROFF,  // the guest shut down: the machine ends "poweroff"
    ABORT,     // the guest or its emulator died: the machine ends "aborted"
    GURU,      // the guest stopped with a fatal error: "gurumeditation"
};

struct GUEST_EVENT_SEEN {
    GUEST_END end = GUEST_END::NONE;
    std::string reason;  // a VBox.log line that says what happened, or empty
};

// What a back end is given; everything outlives the machine.
struct MACHINE_SETUP {
    const VM_RECORD& vm;
    const SCENARIO& scenario;
    const std::string& run_dir;
    VM_LOG& log;
};

class MACHINE {
public:
    virtual ~MACHINE() = default;

    // Words for the start-up and service logs, e.g. "a real guest from
    // <kit>"; empty for the plain kind.
    virtual std::string kind() const = 0;
    // True when a start from a saved state can resume the guest where it
    // was; false makes that start a fresh boot.
    virtual bool can_restore() const = 0;
    // Brings the guest up, from the saved state at guest clock `clock`
    // when `from_saved`. False with `error` set when it cannot run: the
    // machine ends aborted.
    virtual bool power_up(bool from_saved, double clock, std::string& error) = 0;
    // One step of about a tenth of a second. `running` says whether the
    // guest runs, `clock` is its clock (guest seconds, advanced by the
    // caller while it runs). Returns what the guest did by itself, and
    // adds what it received and sent to `rx_bytes` and `tx_bytes`.
    virtual GUEST_EVENT_SEEN step(bool running, double clock, double& rx_bytes,
                                  double& tx_bytes) = 0;
    // Spends the time until the monotonic clock reads `until`: the guest's
    // CPU load while `running`, else idle.
    virtual void wait(double until, bool running, double clock) = 0;

    // Each true when done; false when the guest could not be made to (the
    // machine then keeps its state).
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    // Keeps the guest's state for a later start, and stops it for good.
    virtual bool save_state(std::string& error) = 0;
    // Writes the guest's state to `target` without stopping it for long;
    // true with nothing written where the back end keeps no guest state.
    virtual bool snapshot_state(const std::string& target, std::string& error) = 0;
    virtual void set_cpu_cap(int percent) = 0;
    virtual bool set_link(bool up) = 0;
    // Ends the guest for good; `final_state` is the state the machine ends
    // in ("saved", "poweroff", "aborted"; empty when it is unregistered).
    virtual void end(const std::string& final_state) = 0;
};

std::unique_ptr<MACHINE> make_scripted_machine(const MACHINE_SETUP& setup);
// A real guest of the guest kit in folder `kit`.
std::unique_ptr<MACHINE> make_real_guest_machine(const MACHINE_SETUP& setup, const std::string& kit);

}  // namespace vbox_standin
