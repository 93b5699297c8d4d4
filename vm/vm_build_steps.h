// The steps of building a new VM, shared by the files that implement
// them: each runs its VBoxManage commands for one part of the VM and
// returns 0, or the result that ends the build.
#pragma once

#include <string>

#include "initdata/app_init_data.h"
#include "vm/vbox_vm.h"

namespace vboxmanage {

// What every build step needs besides the controller.
struct BUILD_CONTEXT {
    APP_INIT_DATA aid;  // the controller's init data, copied at the start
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

// Storage controllers, disks and the floppy.
int add_storage_controllers(VBOX_VM& vm, BUILD_CONTEXT& c);
int attach_disks(VBOX_VM& vm, BUILD_CONTEXT& c);
int attach_floppy(VBOX_VM& vm, BUILD_CONTEXT& c);
// The bandwidth group, port forwarding, remote desktop, shared folders.
int add_bandwidth_group(VBOX_VM& vm, BUILD_CONTEXT& c);
int forward_ports(VBOX_VM& vm, BUILD_CONTEXT& c);
int enable_remote_desktop(VBOX_VM& vm, BUILD_CONTEXT& c);
int add_shared_folders(VBOX_VM& vm, BUILD_CONTEXT& c);

}  // namespace vboxmanage
