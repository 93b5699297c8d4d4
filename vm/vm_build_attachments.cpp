// Build steps that attach things to the new VM: storage controllers,
// disks, the floppy channel, the bandwidth group, port forwarding, remote
// desktop and shared folders.
#include <cstdio>
#include <string>

#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/wrapper_log.h"
#include "vm/vm_build_steps.h"

namespace vboxmanage {

namespace {

// Controller types that take "--hostiocache off ".
constexpr const char* host_cache_types[] = {"sata", "SATA", "scsi", "SCSI", "sas", "SAS"};

bool is_host_cache_type(const std::string& type) {
    for (const char* t : host_cache_types) {
        if (type == t) return true;
    }
    return false;
}

// A medium in the slot directory.
std::string slot_medium(const BUILD_CONTEXT& c, const std::string& file) {
    return c.slot + "/" + file;
}

}  // namespace

int VBOX_VM::attach_guest_additions(VBOX_VM& vm, BUILD_CONTEXT& c, const char* port) {
    if (vm.run_.guest_additions_iso.empty()) return 0;
    wrapper_log("Adding VirtualBox Guest Additions to VM.");
    return vm.run_vboxmanage(c.attach("storage attach (guest additions image)")
                                 .words("--port")
                                 .arg(port)
                                 .words("--device 0 --type dvddrive --medium")
                                 .quoted(vm.run_.guest_additions_iso)
                                 .end_blank());
}

int VBOX_VM::add_storage_controllers(VBOX_VM& vm, BUILD_CONTEXT& c) {
    const std::string& type = vm.job_.vm_disk_controller_type;
    wrapper_log("Adding storage controller(s) to VM.");
    VBOX_CALL call("add storage controller (fixed disk)");
    call.words("storagectl").quoted(c.vm_id).words("--name").quoted("Hard Disk Controller").words("--add");
    call.quoted(type).words("--controller").quoted(vm.job_.vm_disk_controller_model);
    if (is_host_cache_type(type)) call.words("--hostiocache off");
    if (type == "sata" || type == "SATA") {
        call.words(vm.version_newer_than(4, 3, 0) ? "--portcount 3" : "--sataportcount 3");
    } else {
        call.end_blank();
    }
    int result = vm.run_vboxmanage(call);
    if (result || !vm.job_.enable_floppyio) return result;
    return vm.run_vboxmanage(VBOX_CALL("add storage controller (floppy)")
                                 .words("storagectl")
                                 .quoted(c.vm_id)
                                 .words("--name")
                                 .quoted("Floppy Controller")
                                 .words("--add floppy")
                                 .end_blank());
}

// The hard disk and the cache disk get an empty UUID option, the ISO
// images none.
int VBOX_VM::attach_disks(VBOX_VM& vm, BUILD_CONTEXT& c) {
    int result;
    if (!vm.job_.enable_isocontextualization && vm.job_.share_disk_image) {
        result = attach_shared_image(vm, c.slot);
        if (result) return result;
        return attach_guest_additions(vm, c, "1");
    }
    if (!vm.job_.enable_isocontextualization) {
        wrapper_log("Adding virtual disk drive to VM. (%s)", vm.settings_.image_file.c_str());
        result = vm.run_vboxmanage(c.attach("storage attach (fixed disk)")
                                       .words("--port 0 --device 0 --type hdd --setuuid")
                                       .quoted("")
                                       .words("--medium")
                                       .quoted(slot_medium(c, vm.settings_.image_file))
                                       .end_blank());
        if (result) return result;
        return attach_guest_additions(vm, c, "1");
    }
    wrapper_log("Adding virtual ISO 9660 disk drive to VM. (%s)", vm.settings_.iso_file.c_str());
    result = vm.run_vboxmanage(c.attach("storage attach (ISO 9660 image)")
                                   .words("--port 0 --device 0 --type dvddrive --medium")
                                   .quoted(slot_medium(c, vm.settings_.iso_file))
                                   .end_blank());
    if (result) return result;
    result = attach_guest_additions(vm, c, "2");
    if (result || !vm.job_.enable_cache_disk) return result;
    wrapper_log("Adding virtual cache disk drive to VM. (%s)", vm.settings_.cache_file.c_str());
    return vm.run_vboxmanage(c.attach("storage attach (cached disk)")
                                 .words("--port 1 --device 0 --type hdd --setuuid")
                                 .quoted("")
                                 .words("--medium")
                                 .quoted(slot_medium(c, vm.settings_.cache_file))
                                 .end_blank());
}

int VBOX_VM::attach_floppy(VBOX_VM& vm, BUILD_CONTEXT& c) {
    if (!vm.job_.enable_floppyio) return 0;
    vm.floppy_channel_.reset(new FloppyIONS::FloppyIO(vm.settings_.floppy_file.c_str()));
    if (!vm.floppy_channel_->ready()) {
        wrapper_log("Creating virtual floppy image failed.");
        wrapper_log("Error Code '%d' Error Message '%s'", vm.floppy_channel_->error_code,
                    vm.floppy_channel_->error_text.c_str());
        return E_FILE_WRITE;
    }
    wrapper_log("Adding virtual floppy disk drive to VM.");
    return vm.run_vboxmanage(VBOX_CALL("storage attach (floppy disk)")
                                 .words("storageattach")
                                 .quoted(c.vm_id)
                                 .words("--storagectl")
                                 .quoted("Floppy Controller")
                                 .words("--port 0 --device 0 --medium")
                                 .quoted(slot_medium(c, vm.settings_.floppy_file))
                                 .end_blank());
}

// Created with no real limit; the throttles change it.
int VBOX_VM::add_bandwidth_group(VBOX_VM& vm, BUILD_CONTEXT& c) {
    if (!vm.version_newer_than(4, 2, 0)) return 0;
    wrapper_log("Adding network bandwidth throttle group to VM. (Defaulting to 1024GB)");
    return vm.run_vboxmanage(VBOX_CALL("network throttle group (add)")
                                 .words("bandwidthctl")
                                 .quoted(c.vm_id)
                                 .words("add")
                                 .quoted(vm.run_.vm_id + "_net")
                                 .words("--type network --limit 1024G")
                                 .end_blank());
}

// The job's own forward (with a free loopback port when it names none,
// which the driver keeps in its checkpoint) joins the job's list; each
// rule has an empty name and an empty guest address.
int VBOX_VM::forward_ports(VBOX_VM& vm, BUILD_CONTEXT& c) {
    if (!vm.job_.enable_network) return 0;
    if (vm.job_.pf_guest_port) {
        VBOX_PORT_FORWARD forward;
        forward.guest_port = vm.job_.pf_guest_port;
        forward.host_port = vm.job_.pf_host_port;
        if (!forward.host_port) {
            int result = find_free_port(false, forward.host_port);
            if (result) return result;
            vm.job_.pf_host_port = forward.host_port;
            vm.facts_.pf_host_port = forward.host_port;
        }
        vm.job_.port_forwards.push_back(forward);
    }
    for (const VBOX_PORT_FORWARD& forward : vm.job_.port_forwards) {
        wrapper_log("forwarding host port %d to guest port %d", forward.host_port, forward.guest_port);
        char rule[128];
        snprintf(rule, sizeof rule, ",tcp,%s,%d,,%d", forward.is_remote ? "" : "127.0.0.1", forward.host_port,
                 forward.guest_port);
        int result = vm.run_vboxmanage(
            c.modify("add updated port forwarding rule").words("--natpf1").quoted(rule).end_blank());
        if (result) return result;
    }
    return 0;
}

int VBOX_VM::enable_remote_desktop(VBOX_VM& vm, BUILD_CONTEXT& c) {
    if (!vm.job_.enable_remotedesktop) return 0;
    wrapper_log("Enabling remote desktop for VM.");
    if (!vm.has_rdp_extpack()) {
        wrapper_log("Required extension pack not installed, remote desktop not enabled.");
        return 0;
    }
    int result = find_free_port(false, vm.facts_.rd_port);
    if (result) return result;
    // The server lets anyone in (no authentication), so it listens on the
    // loopback address only.
    return vm.run_vboxmanage(c.modify("remote desktop")
                                 .words("--vrde on --vrdeextpack default --vrdeauthlibrary default "
                                        "--vrdeauthtype null --vrdeport")
                                 .arg(std::to_string(vm.facts_.rd_port))
                                 .words("--vrdeaddress 127.0.0.1")
                                 .end_blank());
}

int VBOX_VM::add_shared_folders(VBOX_VM& vm, BUILD_CONTEXT& c) {
    if (vm.job_.enable_shared_directory) {
        wrapper_log("Enabling shared directory for VM.");
        int result = vm.run_vboxmanage(VBOX_CALL("enable shared dir")
                                           .words("sharedfolder add")
                                           .quoted(c.vm_id)
                                           .words("--name")
                                           .quoted("shared")
                                           .words("--hostpath")
                                           .quoted(c.slot + "/shared"));
        if (result) return result;
    }
    if (!vm.job_.enable_scratch_directory) return 0;
    wrapper_log("Enabling scratch shared directory for VM.");
    return vm.run_vboxmanage(VBOX_CALL("enable scratch shared dir")
                                 .words("sharedfolder add")
                                 .quoted(c.vm_id)
                                 .words("--name")
                                 .quoted("scratch")
                                 .words("--hostpath")
                                 .quoted(vm.facts_.scratch_dir));
}

}  // namespace vboxmanage
