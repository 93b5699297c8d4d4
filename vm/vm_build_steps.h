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
    APP_INIT_DATA aid;   // the runtime's init data, copied at the start
    std::string slot;    // the slot directory
    std::string vm;      // the VM's name between quotes, then a blank
    std::string modify;  // "modifyvm " and the VM
    std::string attach;  // attaching to the hard disk controller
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
