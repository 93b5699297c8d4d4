// The VBoxManage steps of a job with share_disk_image: the project's disk
// image, registered once per VirtualBox home as a multi-attach medium and
// attached to every task's VM of the host, each VM writing only the
// differencing image VirtualBox makes for it in the VM's snapshot folder
// inside the slot. The base is never written and never deleted: the last
// VM's removal releases it (closes it, keeping the file). Registration,
// attachment and release happen under the host's lock of
// vm/shared_image_record.h. Main thread only; each step may block for its
// VBoxManage runs and for the lock.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "job/shared_image_path.h"
#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/wrapper_log.h"
#include "vm/shared_image_record.h"
#include "vm/vbox_vm.h"

namespace vboxmanage {

namespace {

constexpr int VBOX_E_OBJECT_IN_USE = static_cast<int>(0x80BB000Cu);

// A differencing image holds at most this many levels of snapshots above
// it, far more than a task keeps (one); each pass of the purge closes the
// top level.
constexpr int DIFFERENCING_PASSES = 8;

std::string snapshot_folder(const VM_SETTINGS& settings, const std::string& slot) {
    return slot + "/" + settings.vm_base_name + "/Snapshots";
}

std::vector<std::string> differencing_images(const VM_SETTINGS& settings, const std::string& slot) {
    std::vector<std::string> images;
    std::string folder = snapshot_folder(settings, slot);
    DIR_SCANNER scanner(folder);
    for (std::string name; scanner.next_entry(name);) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vdi") == 0) images.push_back(folder + "/" + name);
    }
    std::sort(images.begin(), images.end());
    return images;
}

bool not_registered(int result) {
    return result == VBOX_E_OBJECT_NOT_FOUND || result == VBOX_E_FILE_ERROR;
}

// Forgets `path` in the record.
void forget_base(const std::string& vbox_user_home, const std::string& path) {
    std::vector<SHARED_IMAGE_STAMP> record = read_shared_image_record(vbox_user_home);
    size_t before = record.size();
    record.erase(std::remove_if(record.begin(), record.end(),
                                [&](const SHARED_IMAGE_STAMP& known) { return known.path == path; }),
                 record.end());
    if (record.size() != before) write_shared_image_record(vbox_user_home, record);
}

}  // namespace

// The project's file behind the slot's image, with its stamp; logs why not.
int VBOX_VM::resolve_image(VBOX_VM& vm, const std::string& slot, SHARED_IMAGE_STAMP& stamp) {
    SHARED_IMAGE_PATH image = resolve_shared_image(slot, vm.settings_.image_file, vm.init_data_.project_dir);
    if (image.path.empty() || stamp_shared_image(image.path, stamp)) {
        wrapper_log("ERROR: The shared disk image %s (named by %s) cannot be read.", image.named.c_str(),
                    vm.settings_.image_file.c_str());
        return E_FILE_OPEN;
    }
    return 0;
}

// "closemedium disk <path>" without deleting: 0, or the refusal's code
// (VBOX_E_OBJECT_IN_USE while VMs rest on it).
int VBOX_VM::close_base(VBOX_VM& vm, const std::string& path) {
    return vm.run_vboxmanage(VBOX_CALL("release shared disk image", QUIET_CALL)
                                 .words("closemedium disk")
                                 .quoted(path)
                                 .end_blank());
}

// Registers `image` as a multi-attach medium unless the record knows it
// as it is; an entry of the same path with another size or time is an
// older version, released first when no VM uses it.
int VBOX_VM::register_base(VBOX_VM& vm, const SHARED_IMAGE_STAMP& image) {
    std::vector<SHARED_IMAGE_STAMP> record = read_shared_image_record(vm.run_.vbox_user_home);
    auto entry = std::find_if(record.begin(), record.end(),
                              [&](const SHARED_IMAGE_STAMP& known) { return known.path == image.path; });
    if (entry != record.end() && *entry == image) return 0;
    if (entry != record.end()) {
        wrapper_log("The shared disk image changed since it was registered; releasing the old registration. (%s)",
                    image.path.c_str());
        int result = close_base(vm, image.path);
        if (result && !not_registered(result)) {
            wrapper_log("The old registration of the shared disk image is still in use by other VMs; trying "
                        "the task again later.");
            return VM_RETRY_LATER;
        }
        record.erase(entry);
    }
    wrapper_log("Registering the shared disk image with VirtualBox. (%s)", image.path.c_str());
    const char* command = vm.version_newer_than(4, 3, 9999) ? "modifymedium disk" : "modifyhd";
    int result = vm.run_vboxmanage(VBOX_CALL("register shared disk image")
                                       .words(command)
                                       .quoted(image.path)
                                       .words("--type multiattach")
                                       .end_blank());
    if (result) return result;
    record.push_back(image);
    // Without the entry the next task registers the image again, which
    // changes nothing; only a changed file would go unnoticed once.
    if (write_shared_image_record(vm.run_.vbox_user_home, record)) {
        wrapper_log("The record of the shared disk image could not be written.");
    }
    return 0;
}

int VBOX_VM::attach_shared_image(VBOX_VM& vm, const std::string& slot) {
    SHARED_IMAGE_STAMP image;
    int result = resolve_image(vm, slot, image);
    if (result) return result;
    SHARED_IMAGE_LOCK lock(vm.run_.vbox_user_home, *vm.runner_);
    if (!lock.held()) {
        wrapper_log("ERROR: The host's lock of the shared disk images could not be taken; trying the task again "
                    "later.");
        return VM_RETRY_LATER;
    }
    result = register_base(vm, image);
    if (result) return result;
    wrapper_log("Adding virtual disk drive to VM. (%s)", image.path.c_str());
    return vm.run_vboxmanage(VBOX_CALL("storage attach (shared disk image)")
                                 .words("storageattach")
                                 .quoted(vm.run_.vm_id)
                                 .words("--storagectl")
                                 .quoted("Hard Disk Controller")
                                 .words("--port 0 --device 0 --type hdd --mtype multiattach --medium")
                                 .quoted(image.path)
                                 .end_blank());
}

bool VBOX_VM::differencing_images_left(const VBOX_VM& vm, const std::string& slot) {
    return !differencing_images(vm.settings_, slot).empty();
}

void VBOX_VM::purge_differencing_images(VBOX_VM& vm, const std::string& slot) {
    // A snapshot's image rests on the one below it: each pass closes the
    // images nothing rests on any more, until a pass changes nothing.
    std::vector<std::string> before;
    for (int pass = 0; pass < DIFFERENCING_PASSES; ++pass) {
        std::vector<std::string> images = differencing_images(vm.settings_, slot);
        if (images.empty() || images == before) break;
        before = images;
        for (const std::string& image : images) {
            vm.run_vboxmanage(VBOX_CALL("remove differencing image", QUIET_CALL)
                                  .words("closemedium disk")
                                  .quoted(image)
                                  .words("--delete")
                                  .end_blank());
        }
    }
    std::string folder = snapshot_folder(vm.settings_, slot);
    rmdir(folder.c_str());
    rmdir((slot + "/" + vm.settings_.vm_base_name).c_str());
}

void VBOX_VM::release_shared_image(VBOX_VM& vm, const std::string& slot) {
    // Under the lock, so that of the tasks ending together only the one
    // whose image was the last on the base finds it free.
    SHARED_IMAGE_LOCK lock(vm.run_.vbox_user_home, *vm.runner_);
    purge_differencing_images(vm, slot);
    if (!lock.held()) return;
    // A file the client has deleted meanwhile is still released by the
    // path its link names.
    SHARED_IMAGE_PATH image = resolve_shared_image(slot, vm.settings_.image_file, vm.init_data_.project_dir);
    std::string path = image.path;
    if (path.empty()) path = image.named[0] == '/' ? image.named : slot + "/" + image.named;
    int result = close_base(vm, path);
    if (result == 0 || not_registered(result)) {
        wrapper_log("Released the shared disk image: no VM uses it any more. (%s)", path.c_str());
        forget_base(vm.run_.vbox_user_home, path);
    } else if (result == VBOX_E_OBJECT_IN_USE) {
        wrapper_log("The shared disk image stays registered: other VMs still use it.");
    }
}

}  // namespace vboxmanage
