// Removing the task's VM from VirtualBox with its snapshots, controllers,
// bandwidth group and media, and clearing a stale VM that still holds the
// task's disk.
#include <string>

#include "initdata/app_init_data.h"
#include "runtime/velix_api.h"
#include "support/file_util.h"
#include "support/wrapper_log.h"
#include "vm/vm_arguments.h"

namespace vboxmanage {

namespace {

// Removal steps log no error and retry only transient failures unless
// `retry_failures` is set; their results do not matter.
void run_quietly(VBOX_VM& vm, std::string command, const char* item, bool retry_failures = false) {
    std::string output;
    vm.run_vboxmanage(command, output, item, false, retry_failures);
}

// The medium whose attachment marks a VM that holds the task's disk: the
// cache disk of a job with ISO image and cache disk, the disk image else.
const std::string& task_disk(const VBOX_VM& vm) {
    bool cache = vm.job.enable_isocontextualization && vm.job.enable_cache_disk;
    return cache ? vm.cache_file : vm.image_file;
}

// Whether a VM still holds the task's disk, as the medium's description
// says. A medium VirtualBox does not know is attached to nothing; when the
// description cannot be read for another reason, an existing disk counts
// as held: removing the VM with its media must never be a guess.
bool task_disk_attached(VBOX_VM& vm, const std::string& slot) {
    std::string disk = slot + "/" + task_disk(vm);
    std::string command = "showhdinfo " + quoted_arg(disk) + " ";
    std::string output;
    int result = vm.run_vboxmanage(command, output, "disk attachment check", false, false);
    if (result == VBOX_E_OBJECT_NOT_FOUND || result == VBOX_E_FILE_ERROR) return false;
    if (result) return path_exists(disk.c_str());
    return output.find("(UUID: ") != std::string::npos;
}

}  // namespace

int VBOX_VM::unregister_vm(bool delete_media) {
    APP_INIT_DATA aid;
    velix_copy_init_data(aid);
    std::string slot;
    get_slot_dir(slot);
    wrapper_log("Deregistering VM. (%s, slot#%d)", vm_id.c_str(), aid.slot);

    const std::string vm = quoted_arg(vm_id) + " ";
    // A saved state fixes the VM's storage: its disk could not be detached,
    // and removing the VM would then delete the disk with it. Discarding
    // fails harmlessly on a VM that holds none.
    if (!delete_media) discard_saved_state();

    prune_snapshots(true);

    if (version_newer_than(4, 2, 0)) {
        wrapper_log("Removing network bandwidth throttle group from VM.");
        run_quietly(*this, "bandwidthctl " + vm + "remove " + quoted_arg(vm_id + "_net") + " ",
                    "network throttle group (remove)");
    }

    wrapper_log("Removing storage controller(s) from VM.");
    run_quietly(*this, "storagectl " + vm + "--name \"Hard Disk Controller\" --remove ",
                "deregister storage controller (fixed disk)");
    if (job.enable_floppyio) {
        run_quietly(*this, "storagectl " + vm + "--name \"Floppy Controller\" --remove ",
                    "deregister storage controller (floppy disk)");
    }

    if (!delete_media && task_disk_attached(*this, slot)) {
        wrapper_log("The task's disk is still attached to the VM; leaving the VM registered, "
                    "as removing it would delete the disk.");
        return VM_RETRY_LATER;
    }

    wrapper_log("Removing VM from VirtualBox.");
    run_quietly(*this, "unregistervm " + vm + "--delete ", "delete VM");

    const std::string suffix = delete_media ? "--delete " : "";
    auto medium = [&slot](const std::string& file) { return quoted_arg(slot + "/" + file) + " "; };
    if (job.enable_isocontextualization) {
        wrapper_log("Removing virtual ISO 9660 disk from VirtualBox.");
        run_quietly(*this, "closemedium dvd " + medium(iso_file) + suffix, "remove virtual ISO 9660 disk");
        if (job.enable_cache_disk) {
            wrapper_log("Removing virtual cache disk from VirtualBox.");
            run_quietly(*this, "closemedium disk " + medium(cache_file) + suffix, "remove virtual cache disk");
        }
    } else {
        wrapper_log("Removing virtual disk drive from VirtualBox.");
        run_quietly(*this, "closemedium disk " + medium(image_file) + suffix, "remove virtual disk");
    }
    if (job.enable_floppyio) {
        wrapper_log("Removing virtual floppy disk from VirtualBox.");
        run_quietly(*this, "closemedium floppy " + medium(floppy_file) + suffix, "remove virtual floppy disk");
    }
    return 0;
}

int VBOX_VM::purge_stale_vm() {
    std::string slot;
    get_slot_dir(slot);
    bool cache_lookup = job.enable_isocontextualization && job.enable_cache_disk;
    const std::string& medium = task_disk(*this);

    std::string command = "showhdinfo " + quoted_arg(slot + "/" + medium) + " ";
    std::string output;
    int result = run_vboxmanage(command, output, "get HDD info");
    if (result) return result;

    size_t mark = output.find("(UUID: ");
    if (mark != std::string::npos) {
        size_t start = mark + 7;
        size_t end = output.find(')', start);
        vm_id = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        return unregister_vm(false);
    }
    if (cache_lookup) return 0;

    run_quietly(*this, "closemedium disk " + quoted_arg(slot + "/" + image_file) + " ", "remove virtual disk");
    if (job.enable_floppyio) {
        run_quietly(*this, "closemedium floppy " + quoted_arg(slot + "/" + floppy_file) + " ",
                    "remove virtual floppy disk");
    }
    if (job.enable_isocontextualization) {
        run_quietly(*this, "closemedium dvd " + quoted_arg(slot + "/" + iso_file) + " ",
                    "remove virtual ISO 9660 disk", true);
    }
    return 0;
}

}  // namespace vboxmanage
