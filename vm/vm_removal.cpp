// Removing the task's VM from VirtualBox with its snapshots, controllers,
// bandwidth group and media, and clearing a stale VM that still holds the
// task's disk.
#include <string>

#include "initdata/app_init_data.h"
#include "runtime/velix_api.h"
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

}  // namespace

int VBOX_VM::unregister_vm(bool delete_media) {
    APP_INIT_DATA aid;
    velix_copy_init_data(aid);
    std::string slot;
    get_slot_dir(slot);
    wrapper_log("Deregistering VM. (%s, slot#%d)", vm_id.c_str(), aid.slot);

    prune_snapshots(true);

    const std::string vm = quoted_arg(vm_id) + " ";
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
    const std::string& medium = cache_lookup ? cache_file : image_file;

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
