// The controller's construction, the values it is handed and hands out,
// the adoption of a VM by name and the floppy channel; the factory behind
// the driver's face.
#include "vm/vm_control.h"

#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/wrapper_log.h"
#include "vm/vbox_vm.h"

namespace vboxmanage {

VBOX_VM::VBOX_VM(COMMAND_RUNNER& runner) : runner_(&runner) {}

VBOX_VM::~VBOX_VM() = default;

void VBOX_VM::configure(const VM_SETTINGS& settings, const VBOX_JOB& job, const APP_INIT_DATA& init_data) {
    settings_ = settings;
    job_ = job;
    init_data_ = init_data;
    // The ports start as handed in; the build picks free ones for a 0.
    facts_.rd_port = settings.rd_port;
    facts_.pf_host_port = job.pf_host_port;
}

const VM_FACTS& VBOX_VM::facts() const {
    return facts_;
}

int VBOX_VM::adopt_named_vm() {
    run_.vm_id = settings_.vm_base_name;
    return refresh_state(false);
}

int VBOX_VM::floppy_send(const std::string& data) {
    if (!job_.enable_floppyio || !floppy_channel_) return 1;
    if (floppy_channel_->send(data) >= 0) return 0;
    wrapper_log("Can't write to the floppy image %s: %s", settings_.floppy_file.c_str(),
                floppy_channel_->error_text.c_str());
    return E_FILE_WRITE;
}

}  // namespace vboxmanage

std::string slot_path(const char* name) {
    std::string slot;
    if (!read_slot_dir(slot)) return name;
    return slot + "/" + name;
}

std::unique_ptr<VM_CONTROL> make_vm_control(COMMAND_RUNNER& runner) {
    return std::make_unique<vboxmanage::VBOX_VM>(runner);
}
