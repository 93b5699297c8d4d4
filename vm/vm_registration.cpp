// Registering the VM left in the slot directory by an earlier run, and the
// two queries that tell whether VirtualBox knows the VM and its disk.
#include <string>

#include "initdata/app_init_data.h"
#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/wrapper_log.h"
#include "vm/result_codes.h"
#include "vm/vbox_vm.h"

namespace vboxmanage {

namespace {

// Texts of "showhdinfo" that mean VirtualBox does not know the medium at
// that path.
constexpr const char* unknown_medium_texts[] = {"VBOX_E_FILE_ERROR", "VBOX_E_OBJECT_NOT_FOUND",
                                                "does not match the value"};

}  // namespace

bool VBOX_VM::medium_known(VBOX_VM& vm, const std::string& path) {
    std::string output;
    if (vm.run_vboxmanage(VBOX_CALL("hdd registration", QUIET_CALL).words("showhdinfo").quoted(path).end_blank(),
                          output)) {
        return false;
    }
    for (const char* text : unknown_medium_texts) {
        if (output.find(text) != std::string::npos) return false;
    }
    return true;
}

int VBOX_VM::register_saved_vm() {
    const APP_INIT_DATA& aid = init_data_;
    std::string slot;
    read_slot_dir(slot);
    wrapper_log("Register VM. (%s, slot#%d)", settings_.vm_base_name.c_str(), aid.slot);
    run_.vm_id = settings_.vm_base_name;
    return run_vboxmanage(
        VBOX_CALL("register").words("registervm").quoted(slot + "/" + run_.vm_id + "/" + run_.vm_id + ".vbox").end_blank());
}

int VBOX_VM::query_registration() {
    VBOX_CALL call("registration detection", QUIET_CALL);
    call.words("showvminfo").quoted(settings_.vm_base_name).words("--machinereadable").end_blank();
    std::string output;
    int result = run_vboxmanage(call, output);
    if (result == E_TIMED_OUT) return E_TIMED_OUT;
    if (output.find("VBOX_E_OBJECT_NOT_FOUND") != std::string::npos) return E_ABSENT;
    if (result == 0 && output.find("name=\"" + settings_.vm_base_name + "\"") != std::string::npos) return 0;
    wrapper_log("Error in registration for VM: %d\nArguments:\n%s\nOutput:\n%s", result, command_line(call).c_str(),
                output.c_str());
    log_vbox_result_code(result);
    return result;
}

bool VBOX_VM::disk_image_known() {
    std::string slot;
    read_slot_dir(slot);
    // The slot's image of a shared one is a link, no medium: what an
    // earlier VM can have left are its differencing images.
    if (job_.share_disk_image && !job_.enable_isocontextualization) return differencing_images_left(*this, slot);
    if (medium_known(*this, slot + "/" + settings_.image_file)) return true;
    if (job_.enable_isocontextualization && job_.enable_cache_disk) {
        return medium_known(*this, slot + "/" + settings_.cache_file);
    }
    return false;
}

bool VBOX_VM::vbox_file_exists() {
    std::string slot;
    if (!read_slot_dir(slot)) return false;
    std::string path = slot + "/" + settings_.vm_base_name + "/" + settings_.vm_base_name + ".vbox";
    return path_exists(path.c_str());
}

}  // namespace vboxmanage
