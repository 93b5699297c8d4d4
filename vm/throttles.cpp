// Limits on the VM while it runs: CPU execution cap, network bandwidth and
// the network cable.
#include <string>

#include "support/wrapper_log.h"
#include "vm/vm_arguments.h"

namespace vboxmanage {

int VBOX_VM::set_cpu_cap(int percent) {
    wrapper_log("Setting CPU throttle for VM. (%d%%)", percent);
    return run_step(*this, "controlvm " + quoted_arg(vm_id) + " cpuexecutioncap " + std::to_string(percent) + " ",
                    "CPU throttle");
}

int VBOX_VM::set_network_limit(int kilobytes) {
    if (kilobytes) {
        wrapper_log("Setting network throttle for VM. (%dKB)", kilobytes);
    } else {
        wrapper_log("Setting network throttle for VM. (1024GB)");
    }
    const std::string vm = quoted_arg(vm_id) + " ";
    // Older versions have no bandwidth groups; the adapter's speed is the
    // only limit there.
    if (!version_newer_than(4, 2, 0)) {
        return run_step(*this, "modifyvm " + vm + "--nicspeed1 " + std::to_string(kilobytes) + " ",
                        "network throttle");
    }
    const std::string group = "bandwidthctl " + vm + "set " + quoted_arg(vm_id + "_net") + " ";
    if (kilobytes) {
        return run_step(*this, group + "--limit " + std::to_string(kilobytes) + "K ", "network throttle (set)");
    }
    return run_step(*this, group + "--limit 1024G ", "network throttle (set default value)");
}

int VBOX_VM::set_network_enabled(bool enabled) {
    network_off = !enabled;
    const char* state = enabled ? "on " : "off ";
    wrapper_log(enabled ? "Enabling network access for VM." : "Disabling network access for VM.");
    // A running VM holds its settings locked, so only its link state can be
    // switched; the cable setting is for a VM that is not running.
    std::string command = is_online ? "controlvm " + quoted_arg(vm_id) + " setlinkstate1 " + state
                                    : "modifyvm " + quoted_arg(vm_id) + " --cableconnected1 " + state;
    return run_step(*this, command, enabled ? "enable network" : "disable network");
}

}  // namespace vboxmanage
