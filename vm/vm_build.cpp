// Creating, configuring and registering a new VM from the task's disk
// image: the order of the build, and its hardware, network and
// acceleration steps.
#include <string>

#include "initdata/app_init_data.h"
#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/number_util.h"
#include "support/wrapper_log.h"
#include "vm/vm_build_steps.h"

namespace vboxmanage {

namespace {

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Virtual devices the guest never needs; failures to switch them off do
// not stop the build.
struct DEVICE_STEP {
    const char* log_line;
    const char* options;
    const char* item;
};

constexpr DEVICE_STEP unused_devices[] = {
    {"Disabling USB Support for VM.", "--usb off", "modifyusb"},
    {"Disabling COM Port Support for VM.", "--uart1 off --uart2 off", "modifycom"},
    {"Disabling LPT Port Support for VM.", "--lpt1 off --lpt2 off", "modifylpt"},
    {"Disabling Audio Support for VM.", "--audio none", "modifyaudio"},
    {"Disabling Clipboard Support for VM.", "--clipboard disabled", "modifyclipboard"},
    {"Disabling Drag and Drop Support for VM.", "--draganddrop disabled", "modifydragdrop"},
};

bool client_newer_than(const APP_INIT_DATA& aid, int major, int minor, int release) {
    const int have[3] = {aid.major_version, aid.minor_version, aid.release};
    return version_newer_than(have, major, minor, release);
}

// Whether this host and client can run the VM with hardware acceleration;
// logs why not.
bool acceleration_usable(const APP_INIT_DATA& aid, const std::string& vm_cpus) {
    bool usable = true;
    std::string features = aid.host_info.p_features;
    if (!contains(features, "vmx") && !contains(features, "svm")) {
        wrapper_log(
            "Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware "
            "acceleration support.");
        usable = false;
    }
    if (contains(features, "hypervisor")) {
        wrapper_log("Running under Hypervisor. Disabling VirtualBox hardware acceleration support.");
        usable = false;
    }
    if (client_newer_than(aid, 7, 2, 16)) {
        if (aid.vm_extensions_disabled) {
            wrapper_log(
                "Hardware acceleration failed with previous execution. Disabling VirtualBox "
                "hardware acceleration support.");
            usable = false;
        }
    } else if (vm_cpus == "1") {
        wrapper_log(
            "Legacy fallback configuration detected. Disabling VirtualBox hardware acceleration "
            "support.");
        wrapper_log("NOTE: Upgrading to VELIX 7.2.16 or better may re-enable hardware acceleration.");
        usable = false;
    }
    return usable;
}

}  // namespace

int VBOX_VM::create_vm(VBOX_VM& vm, BUILD_CONTEXT& c) {
    int result = vm.run_vboxmanage(VBOX_CALL("create")
                                       .words("createvm --name")
                                       .quoted(vm.run_.vm_id)
                                       .words("--basefolder")
                                       .quoted(c.slot)
                                       .words("--ostype")
                                       .quoted(vm.job_.os_name)
                                       .words("--register"));
    if (result) return result;
    vm.run_vboxmanage(c.modify("modifydescription", QUIET_CALL).words("--description").quoted(vm.settings_.vm_description).end_blank());
    return 0;
}

int VBOX_VM::set_hardware(VBOX_VM& vm, BUILD_CONTEXT& c) {
    int memory_mb = truncated_int(vm.job_.memory_size_mb);
    wrapper_log("Setting Memory Size for VM. (%dMB)", memory_mb);
    int result = vm.run_vboxmanage(c.modify("modifymem").words("--memory").arg(std::to_string(memory_mb)).end_blank());
    if (result) return result;

    wrapper_log("Setting CPU Count for VM. (%s)", vm.settings_.vm_cpus.c_str());
    result = vm.run_vboxmanage(c.modify("modifycpu").words("--cpus").arg(vm.settings_.vm_cpus).end_blank());
    if (result) return result;

    wrapper_log("Setting Chipset Options for VM.");
    result = vm.run_vboxmanage(c.modify("modifychipset").words("--acpi on --ioapic on").end_blank());
    if (result) return result;

    wrapper_log("Setting Boot Options for VM.");
    return vm.run_vboxmanage(
        c.modify("modifyboot").words("--boot1 disk --boot2 dvd --boot3 none --boot4 none").end_blank());
}

int VBOX_VM::set_network(VBOX_VM& vm, BUILD_CONTEXT& c) {
    int result;
    if (vm.job_.network_bridged_mode) {
        wrapper_log("Setting Network Configuration for Bridged Mode.");
        result = vm.run_vboxmanage(
            c.modify("set bridged mode").words("--nic1 bridged --cableconnected1 off").end_blank());
        if (result) return result;
        std::string interface_name;
        vm.find_bridged_interface(interface_name);
        wrapper_log("Setting Bridged Interface. (%s)", interface_name.c_str());
        result = vm.run_vboxmanage(
            c.modify("set bridged interface").words("--bridgeadapter1").quoted(interface_name).end_blank());
    } else {
        wrapper_log("Setting Network Configuration for NAT.");
        result = vm.run_vboxmanage(
            c.modify("set nat mode").words("--nic1 nat --natdnsproxy1 on --cableconnected1 off").end_blank());
    }
    if (result) return result;

    if (vm.job_.enable_network) {
        wrapper_log("Enabling VM Network Access.");
        return vm.run_vboxmanage(c.modify("enable network").words("--cableconnected1 on").end_blank());
    }
    wrapper_log("Disabling VM Network Access.");
    return vm.run_vboxmanage(c.modify("disable network").words("--cableconnected1 off").end_blank());
}

int VBOX_VM::disable_unused_devices(VBOX_VM& vm, BUILD_CONTEXT& c) {
    for (const DEVICE_STEP& step : unused_devices) {
        wrapper_log("%s", step.log_line);
        vm.run_vboxmanage(c.modify(step.item, QUIET_CALL).words(step.options).end_blank());
    }
    return 0;
}

int VBOX_VM::set_acceleration(VBOX_VM& vm, BUILD_CONTEXT& c) {
    bool accelerate = acceleration_usable(vm.init_data_, vm.settings_.vm_cpus);
    if (accelerate) return 0;
    if (contains(vm.job_.os_name, "_64")) {
        wrapper_log(
            "ERROR: Invalid configuration.  VM type requires acceleration but the current "
            "configuration cannot support it.");
        return E_BAD_PARAMETER;
    }
    wrapper_log("Disabling hardware acceleration support for virtualization.");
    return vm.run_vboxmanage(c.modify("VT-x/AMD-V support").words("--hwvirtex off").end_blank());
}

int VBOX_VM::build_vm() {
    BUILD_CONTEXT c;
    read_slot_dir(c.slot);
    wrapper_log("Create VM. (%s, slot#%d)", settings_.vm_base_name.c_str(), init_data_.slot);
    run_.vm_id = settings_.vm_base_name;
    c.vm_id = run_.vm_id;

    if (job_.enable_isocontextualization && job_.vm_disk_controller_model == "PIIX4") {
        wrapper_log("Updating drive controller type and model for desired configuration.");
        job_.vm_disk_controller_type = "sata";
        job_.vm_disk_controller_model = "IntelAHCI";
    }

    // The build in order; the first step that fails ends it with its result.
    using BUILD_STEP = int (*)(VBOX_VM& vm, BUILD_CONTEXT& c);
    static constexpr BUILD_STEP build_steps[] = {
        create_vm,
        set_hardware,
        set_network,
        disable_unused_devices,
        set_acceleration,
        add_storage_controllers,
        attach_disks,
        attach_floppy,
        add_bandwidth_group,
        forward_ports,
        enable_remote_desktop,
        add_shared_folders,
    };
    for (BUILD_STEP step : build_steps) {
        int result = step(*this, c);
        if (result) return result;
    }
    return 0;
}

}  // namespace vboxmanage
