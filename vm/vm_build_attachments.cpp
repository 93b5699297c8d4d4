// Build steps that attach things to the new VM: storage controllers,
// disks, the floppy channel, the bandwidth group, port forwarding, remote
// desktop and shared folders.
#include <cstdio>
#include <string>

#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/wrapper_log.h"
#include "vm/vm_arguments.h"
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

// A medium in the slot directory as a command argument.
std::string slot_medium(const BUILD_CONTEXT& c, const std::string& file) {
    return quoted_arg(c.slot + "/" + file) + " ";
}

int attach_guest_additions(VBOX_VM& vm, BUILD_CONTEXT& c, const char* port) {
    if (vm.guest_additions_iso.empty()) return 0;
    wrapper_log("Adding VirtualBox Guest Additions to VM.");
    return run_step(vm,
                    c.attach + "--port " + port + " --device 0 --type dvddrive --medium " +
                        quoted_arg(vm.guest_additions_iso) + " ",
                    "storage attach (guest additions image)");
}

}  // namespace

int add_storage_controllers(VBOX_VM& vm, BUILD_CONTEXT& c) {
    const std::string& type = vm.job.vm_disk_controller_type;
    wrapper_log("Adding storage controller(s) to VM.");
    std::string command = "storagectl " + c.vm + "--name \"Hard Disk Controller\" --add " + quoted_arg(type) +
                          " --controller " + quoted_arg(vm.job.vm_disk_controller_model) + " ";
    if (is_host_cache_type(type)) command += "--hostiocache off ";
    if (type == "sata" || type == "SATA") {
        command += vm.version_newer_than(4, 3, 0) ? "--portcount 3" : "--sataportcount 3";
    }
    int result = run_step(vm, command, "add storage controller (fixed disk)");
    if (result || !vm.job.enable_floppyio) return result;
    return run_step(vm, "storagectl " + c.vm + "--name \"Floppy Controller\" --add floppy ",
                    "add storage controller (floppy)");
}

// The hard disk and the cache disk get an empty UUID option, the ISO
// images none.
int attach_disks(VBOX_VM& vm, BUILD_CONTEXT& c) {
    int result;
    if (!vm.job.enable_isocontextualization) {
        wrapper_log("Adding virtual disk drive to VM. (%s)", vm.image_file.c_str());
        result = run_step(vm,
                          c.attach + "--port 0 --device 0 --type hdd --setuuid \"\" --medium " +
                              slot_medium(c, vm.image_file),
                          "storage attach (fixed disk)");
        if (result) return result;
        return attach_guest_additions(vm, c, "1");
    }
    wrapper_log("Adding virtual ISO 9660 disk drive to VM. (%s)", vm.iso_file.c_str());
    result = run_step(vm,
                      c.attach + "--port 0 --device 0 --type dvddrive --medium " + slot_medium(c, vm.iso_file),
                      "storage attach (ISO 9660 image)");
    if (result) return result;
    result = attach_guest_additions(vm, c, "2");
    if (result || !vm.job.enable_cache_disk) return result;
    wrapper_log("Adding virtual cache disk drive to VM. (%s)", vm.cache_file.c_str());
    return run_step(vm,
                    c.attach + "--port 1 --device 0 --type hdd --setuuid \"\" --medium " +
                        slot_medium(c, vm.cache_file),
                    "storage attach (cached disk)");
}

int attach_floppy(VBOX_VM& vm, BUILD_CONTEXT& c) {
    if (!vm.job.enable_floppyio) return 0;
    vm.floppy_channel.reset(new FloppyIONS::FloppyIO(vm.floppy_file.c_str()));
    if (!vm.floppy_channel->ready()) {
        wrapper_log("Creating virtual floppy image failed.");
        wrapper_log("Error Code '%d' Error Message '%s'", vm.floppy_channel->error_code,
                    vm.floppy_channel->error_text.c_str());
        return E_FILE_WRITE;
    }
    wrapper_log("Adding virtual floppy disk drive to VM.");
    return run_step(vm,
                    "storageattach " + c.vm + "--storagectl \"Floppy Controller\" --port 0 --device 0 " +
                        "--medium " + slot_medium(c, vm.floppy_file),
                    "storage attach (floppy disk)");
}

// Created with no real limit; the throttles change it.
int add_bandwidth_group(VBOX_VM& vm, BUILD_CONTEXT& c) {
    if (!vm.version_newer_than(4, 2, 0)) return 0;
    wrapper_log("Adding network bandwidth throttle group to VM. (Defaulting to 1024GB)");
    return run_step(vm,
                    "bandwidthctl " + c.vm + "add " + quoted_arg(vm.vm_id + "_net") +
                        " --type network --limit 1024G ",
                    "network throttle group (add)");
}

// The job's own forward (with a free loopback port when it names none,
// which the driver keeps in its checkpoint) joins the job's list; each
// rule has an empty name and an empty guest address.
int forward_ports(VBOX_VM& vm, BUILD_CONTEXT& c) {
    if (!vm.job.enable_network) return 0;
    if (vm.job.pf_guest_port) {
        VBOX_PORT_FORWARD forward;
        forward.guest_port = vm.job.pf_guest_port;
        forward.host_port = vm.job.pf_host_port;
        if (!forward.host_port) {
            int result = find_free_port(false, forward.host_port);
            if (result) return result;
            vm.job.pf_host_port = forward.host_port;
        }
        vm.job.port_forwards.push_back(forward);
    }
    for (const VBOX_PORT_FORWARD& forward : vm.job.port_forwards) {
        wrapper_log("forwarding host port %d to guest port %d", forward.host_port, forward.guest_port);
        char rule[128];
        snprintf(rule, sizeof rule, ",tcp,%s,%d,,%d", forward.is_remote ? "" : "127.0.0.1", forward.host_port,
                 forward.guest_port);
        int result =
            run_step(vm, c.modify + "--natpf1 " + quoted_arg(rule) + " ", "add updated port forwarding rule");
        if (result) return result;
    }
    return 0;
}

int enable_remote_desktop(VBOX_VM& vm, BUILD_CONTEXT& c) {
    if (!vm.job.enable_remotedesktop) return 0;
    wrapper_log("Enabling remote desktop for VM.");
    if (!vm.has_rdp_extpack()) {
        wrapper_log("Required extension pack not installed, remote desktop not enabled.");
        return 0;
    }
    int result = find_free_port(false, vm.rd_port);
    if (result) return result;
    // The server lets anyone in (no authentication), so it listens on the
    // loopback address only.
    return run_step(vm,
                    c.modify +
                        "--vrde on --vrdeextpack default --vrdeauthlibrary default --vrdeauthtype null "
                        "--vrdeport " +
                        std::to_string(vm.rd_port) + " --vrdeaddress 127.0.0.1 ",
                    "remote desktop");
}

int add_shared_folders(VBOX_VM& vm, BUILD_CONTEXT& c) {
    if (vm.job.enable_shared_directory) {
        wrapper_log("Enabling shared directory for VM.");
        int result = run_step(vm,
                              "sharedfolder add " + c.vm + "--name \"shared\" --hostpath " +
                                  quoted_arg(c.slot + "/shared"),
                              "enable shared dir");
        if (result) return result;
    }
    if (!vm.job.enable_scratch_directory) return 0;
    wrapper_log("Enabling scratch shared directory for VM.");
    return run_step(vm,
                    "sharedfolder add " + c.vm + "--name \"scratch\" --hostpath " + quoted_arg(vm.scratch_dir),
                    "enable scratch shared dir");
}

}  // namespace vboxmanage
