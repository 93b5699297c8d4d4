// Registering the VM left in the slot directory by an earlier run, and the
// two queries that tell whether VirtualBox knows the VM and its disk.
#include <string>

#include "initdata/app_init_data.h"
#include "runtime/velix_api.h"
#include "support/error_codes.h"
#include "support/wrapper_log.h"
#include "vm/result_codes.h"
#include "vm/vm_arguments.h"

namespace vboxmanage {

namespace {

// Texts of "showhdinfo" that mean VirtualBox does not know the medium at
// that path.
constexpr const char* unknown_medium_texts[] = {"VBOX_E_FILE_ERROR", "VBOX_E_OBJECT_NOT_FOUND",
                                                "does not match the value"};

bool medium_known(VBOX_VM& vm, const std::string& path) {
    std::string command = "showhdinfo " + quoted_arg(path) + " ";
    std::string output;
    if (vm.run_vboxmanage(command, output, "hdd registration", false, false)) return false;
    for (const char* text : unknown_medium_texts) {
        if (output.find(text) != std::string::npos) return false;
    }
    return true;
}

}  // namespace

int VBOX_VM::register_saved_vm() {
    APP_INIT_DATA aid;
    velix_copy_init_data(aid);
    std::string slot;
    get_slot_dir(slot);
    wrapper_log("Register VM. (%s, slot#%d)", vm_base_name.c_str(), aid.slot);
    vm_id = vm_base_name;
    std::string command = "registervm " + quoted_arg(slot + "/" + vm_id + "/" + vm_id + ".vbox") + " ";
    std::string output;
    return run_vboxmanage(command, output, "register");
}

int VBOX_VM::query_registration() {
    std::string command = "showvminfo " + quoted_arg(vm_base_name) + " --machinereadable ";
    std::string output;
    int result = run_vboxmanage(command, output, "registration detection", false, false);
    if (result == E_TIMED_OUT) return E_TIMED_OUT;
    if (output.find("VBOX_E_OBJECT_NOT_FOUND") != std::string::npos) return E_ABSENT;
    if (result == 0 && output.find("name=\"" + vm_base_name + "\"") != std::string::npos) return 0;
    wrapper_log("Error in registration for VM: %d\nArguments:\n%s\nOutput:\n%s", result, command.c_str(),
                output.c_str());
    log_vbox_result_code(result);
    return result;
}

bool VBOX_VM::disk_image_known() {
    std::string slot;
    get_slot_dir(slot);
    if (medium_known(*this, slot + "/" + image_file)) return true;
    if (job.enable_isocontextualization && job.enable_cache_disk) {
        return medium_known(*this, slot + "/" + cache_file);
    }
    return false;
}

}  // namespace vboxmanage
