// Removing the task's VM from VirtualBox with its snapshots, controllers,
// bandwidth group and media, and clearing a stale VM that still holds the
// task's disk.
#include <string>

#include "initdata/app_init_data.h"
#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/str_util.h"
#include "support/wrapper_log.h"
#include "vm/vbox_vm.h"

namespace vboxmanage {

namespace {

// Removal steps log no error and retry only transient failures unless
// `retry_failures` is set (run_removal tries passing failures again).
VBOX_CALL removal(const char* item, bool retry_failures = false) {
    CALL_OPTIONS options = QUIET_CALL;
    options.retry_failures = retry_failures;
    return VBOX_CALL(item, options);
}

// "closemedium <kind> <path>" of a medium in the slot directory.
VBOX_CALL close_medium(const char* item, const char* kind, const std::string& path, bool retry_failures = false) {
    VBOX_CALL call = removal(item, retry_failures);
    call.words("closemedium").words(kind).quoted(path).end_blank();
    return call;
}

// Names what a removal step that failed for good left in VirtualBox (a
// "VM" or a "medium"), so that it can be removed by hand; nothing is left
// when VirtualBox knows no such VM or medium, or the medium's file is gone.
void log_if_left(int result, const char* what, const std::string& name) {
    if (result == 0 || result == VBOX_E_OBJECT_NOT_FOUND || result == VBOX_E_FILE_ERROR) return;
    wrapper_log("WARNING: The %s '%s' could not be removed from VirtualBox (%d) and is left registered.", what,
                name.c_str(), result);
}

// The name of the VM that a medium's description shows as its user: on
// the line of `mark` ("(UUID: "), the text between the line's first colon
// and the mark ("In use by VMs:  velix_1 (UUID: ...)"), blanks trimmed.
std::string holder_name(const std::string& description, size_t mark) {
    size_t line = description.rfind('\n', mark);
    line = line == std::string::npos ? 0 : line + 1;
    size_t colon = description.find(':', line);
    size_t start = colon == std::string::npos || colon > mark ? line : colon + 1;
    std::string name = description.substr(start, mark - start);
    trim_spaces(name);
    return name;
}

}  // namespace

// The medium whose attachment marks a VM that holds the task's disk: the
// cache disk of a job with ISO image and cache disk, the disk image else.
const std::string& VBOX_VM::task_disk(const VBOX_VM& vm) {
    bool cache = vm.job_.enable_isocontextualization && vm.job_.enable_cache_disk;
    return cache ? vm.settings_.cache_file : vm.settings_.image_file;
}

// Whether a VM still holds the task's disk, as the medium's description
// says. A medium VirtualBox does not know is attached to nothing; when the
// description cannot be read for another reason, an existing disk counts
// as held: removing the VM with its media must never be a guess.
bool VBOX_VM::task_disk_attached(VBOX_VM& vm, const std::string& slot) {
    std::string disk = slot + "/" + task_disk(vm);
    std::string output;
    int result = vm.run_vboxmanage(
        VBOX_CALL("disk attachment check", QUIET_CALL).words("showhdinfo").quoted(disk).end_blank(), output);
    if (result == VBOX_E_OBJECT_NOT_FOUND || result == VBOX_E_FILE_ERROR) return false;
    if (result) return path_exists(disk.c_str());
    return output.find("(UUID: ") != std::string::npos;
}

// Runs one removal step, again after a passing failure (is_passing_failure)
// until it has had its tries; the last result.
int VBOX_VM::run_removal(VBOX_VM& vm, const VBOX_CALL& call) {
    for (int tries = 1;; ++tries) {
        int result = vm.run_vboxmanage(call);
        if (!is_passing_failure(result) || tries >= PASSING_FAILURE_TRIES) return result;
        vm.runner_->pause(PASSING_FAILURE_PAUSE);
    }
}

int VBOX_VM::unregister_vm(bool delete_media) {
    const APP_INIT_DATA& aid = init_data_;
    std::string slot;
    read_slot_dir(slot);
    wrapper_log("Deregistering VM. (%s, slot#%d)", run_.vm_id.c_str(), aid.slot);

    // A saved state fixes the VM's storage: its disk could not be detached,
    // and removing the VM would then delete the disk with it. Discarding
    // fails harmlessly on a VM that holds none.
    if (!delete_media) discard_saved_state();

    prune_snapshots(true);

    if (version_newer_than(4, 2, 0)) {
        wrapper_log("Removing network bandwidth throttle group from VM.");
        run_removal(*this, removal("network throttle group (remove)")
                           .words("bandwidthctl")
                           .quoted(run_.vm_id)
                           .words("remove")
                           .quoted(run_.vm_id + "_net")
                           .end_blank());
    }

    wrapper_log("Removing storage controller(s) from VM.");
    run_removal(*this, removal("deregister storage controller (fixed disk)")
                       .words("storagectl")
                       .quoted(run_.vm_id)
                       .words("--name")
                       .quoted("Hard Disk Controller")
                       .words("--remove")
                       .end_blank());
    if (job_.enable_floppyio) {
        run_removal(*this, removal("deregister storage controller (floppy disk)")
                           .words("storagectl")
                           .quoted(run_.vm_id)
                           .words("--name")
                           .quoted("Floppy Controller")
                           .words("--remove")
                           .end_blank());
    }

    // A shared image is never deleted with the VM; the VM's differencing
    // image goes with the removal either way.
    bool shared = job_.share_disk_image && !job_.enable_isocontextualization;
    if (!delete_media && !shared && task_disk_attached(*this, slot)) {
        wrapper_log("The task's disk is still attached to the VM; leaving the VM registered, "
                    "as removing it would delete the disk.");
        return VM_RETRY_LATER;
    }

    wrapper_log("Removing VM from VirtualBox.");
    int result =
        run_removal(*this, removal("delete VM").words("unregistervm").quoted(run_.vm_id).words("--delete").end_blank());
    log_if_left(result, "VM", run_.vm_id);

    // Each medium is closed, and deleted with `delete_media`.
    auto close = [&](const char* item, const char* kind, const std::string& file) {
        std::string path = slot + "/" + file;
        VBOX_CALL call = close_medium(item, kind, path);
        if (delete_media) call.words("--delete");
        log_if_left(run_removal(*this, call), "medium", path);
    };
    if (job_.enable_isocontextualization) {
        wrapper_log("Removing virtual ISO 9660 disk from VirtualBox.");
        close("remove virtual ISO 9660 disk", "dvd", settings_.iso_file);
        if (job_.enable_cache_disk) {
            wrapper_log("Removing virtual cache disk from VirtualBox.");
            close("remove virtual cache disk", "disk", settings_.cache_file);
        }
    } else if (shared) {
        wrapper_log("Removing virtual disk drive from VirtualBox.");
        release_shared_image(*this, slot);
    } else {
        wrapper_log("Removing virtual disk drive from VirtualBox.");
        close("remove virtual disk", "disk", settings_.image_file);
    }
    if (job_.enable_floppyio) {
        wrapper_log("Removing virtual floppy disk from VirtualBox.");
        close("remove virtual floppy disk", "floppy", settings_.floppy_file);
    }
    return 0;
}

int VBOX_VM::purge_stale_vm() {
    std::string slot;
    read_slot_dir(slot);
    if (job_.share_disk_image && !job_.enable_isocontextualization) {
        purge_differencing_images(*this, slot);
        return 0;
    }
    bool cache_lookup = job_.enable_isocontextualization && job_.enable_cache_disk;
    const std::string& medium = task_disk(*this);

    std::string output;
    int result = run_vboxmanage(VBOX_CALL("get HDD info").words("showhdinfo").quoted(slot + "/" + medium).end_blank(),
                                output);
    if (result) return result;

    size_t mark = output.find("(UUID: ");
    if (mark != std::string::npos) {
        size_t start = mark + 7;
        size_t end = output.find(')', start);
        run_.vm_id = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An earlier attempt whose program was killed may have left its VM
        // running: it holds its session and the disk until it is off.
        refresh_state(false);
        if (run_.has_vm_process) {
            wrapper_log("The stale VM '%s' (%s) that holds the task's disk is %s; powering it off.",
                        holder_name(output, mark).c_str(), run_.vm_id.c_str(), run_.vm_state.c_str());
            if (power_off() != 0) return E_STILL_RUNNING;
        }
        return unregister_vm(false);
    }
    if (cache_lookup) return 0;

    run_vboxmanage(close_medium("remove virtual disk", "disk", slot + "/" + settings_.image_file));
    if (job_.enable_floppyio) {
        run_vboxmanage(close_medium("remove virtual floppy disk", "floppy", slot + "/" + settings_.floppy_file));
    }
    if (job_.enable_isocontextualization) {
        run_vboxmanage(close_medium("remove virtual ISO 9660 disk", "dvd", slot + "/" + settings_.iso_file, true));
    }
    return 0;
}

}  // namespace vboxmanage
