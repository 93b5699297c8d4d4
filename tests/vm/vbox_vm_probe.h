// What tests read of the VM controller that has no outside sign: the VM
// its operations aim at and the time stamp of the newest guest log line
// it relayed. Everything else a test learns through facts(), the fake
// runner's record of commands, the files and the log.
#pragma once

#include <string>

#include "vm/vbox_vm.h"

struct VBOX_VM_PROBE {
    static const std::string& vm_id(const vboxmanage::VBOX_VM& vm) { return vm.run_.vm_id; }
    static const vboxmanage::GUEST_LOG_STAMP& guest_log_stamp(const vboxmanage::VBOX_VM& vm) {
        return vm.run_.last_guest_log_stamp;
    }
};
