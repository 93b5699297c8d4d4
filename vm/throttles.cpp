// Limits on the VM while it runs: CPU execution cap, network bandwidth and
// the network cable.
#include <string>

#include "support/wrapper_log.h"
#include "vm/vbox_vm.h"

namespace vboxmanage {

int VBOX_VM::set_cpu_cap(int percent) {
    wrapper_log("Setting CPU throttle for VM. (%d%%)", percent);
    return run_vboxmanage(VBOX_CALL("CPU throttle")
                              .words("controlvm")
                              .quoted(run_.vm_id)
                              .words("cpuexecutioncap")
                              .arg(std::to_string(percent))
                              .end_blank());
}

int VBOX_VM::set_network_limit(int kilobytes) {
    if (kilobytes) {
        wrapper_log("Setting network throttle for VM. (%dKB)", kilobytes);
    } else {
        wrapper_log("Setting network throttle for VM. (1024GB)");
    }
    // Older versions have no bandwidth groups; the adapter's speed is the
    // only limit there.
    if (!version_newer_than(4, 2, 0)) {
        return run_vboxmanage(VBOX_CALL("network throttle")
                                  .words("modifyvm")
                                  .quoted(run_.vm_id)
                                  .words("--nicspeed1")
                                  .arg(std::to_string(kilobytes))
                                  .end_blank());
    }
    VBOX_CALL call(kilobytes ? "network throttle (set)" : "network throttle (set default value)");
    call.words("bandwidthctl").quoted(run_.vm_id).words("set").quoted(run_.vm_id + "_net").words("--limit");
    call.arg(kilobytes ? std::to_string(kilobytes) + "K" : "1024G").end_blank();
    return run_vboxmanage(call);
}

int VBOX_VM::set_network_enabled(bool enabled) {
    facts_.network_off = !enabled;
    const char* state = enabled ? "on" : "off";
    wrapper_log(enabled ? "Enabling network access for VM." : "Disabling network access for VM.");
    // A running VM holds its settings locked, so only its link state can be
    // switched; the cable setting is for a VM that is not running.
    VBOX_CALL call(enabled ? "enable network" : "disable network");
    if (facts_.is_online) {
        call.words("controlvm").quoted(run_.vm_id).words("setlinkstate1");
    } else {
        call.words("modifyvm").quoted(run_.vm_id).words("--cableconnected1");
    }
    return run_vboxmanage(call.words(state).end_blank());
}

}  // namespace vboxmanage
