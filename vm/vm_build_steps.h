// What the steps of building a new VM share, in the files that implement
// them (vm_build.cpp, vm_build_attachments.cpp).
#pragma once

#include <string>

#include "vm/vbox_vm.h"

namespace vboxmanage {

// What every build step needs besides the controller.
struct BUILD_CONTEXT {
    std::string slot;   // the slot directory
    std::string vm_id;  // the VM being built

    // A call of "modifyvm" on the VM, to which the step adds its options.
    VBOX_CALL modify(const char* item, const CALL_OPTIONS& options = CALL_OPTIONS()) const {
        VBOX_CALL call(item, options);
        call.words("modifyvm").quoted(vm_id);
        return call;
    }
    // A call attaching a medium to the hard disk controller.
    VBOX_CALL attach(const char* item) const {
        VBOX_CALL call(item);
        call.words("storageattach").quoted(vm_id).words("--storagectl").quoted("Hard Disk Controller");
        return call;
    }
};

}  // namespace vboxmanage
