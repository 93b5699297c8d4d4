// Failure causes recognised in the VM log and in a failing start's output,
// and the dump of VirtualBox's logs to standard error after a failure.
#include <cstdio>
#include <string>

#include "support/file_util.h"
#include "support/log_line.h"
#include "vm/service_log_filter.h"
#include "vm/vbox_vm.h"

namespace vboxmanage {

namespace {

// Status names of the hypervisor, each a null-terminated list.
constexpr const char* hwvirt_disabled_texts[] = {
    "VERR_VMX_MSR_LOCKED_OR_DISABLED", "VERR_SVM_DISABLED",
    "VERR_VMX_MSR_VMXON_DISABLED",     "VERR_VMX_MSR_SMX_VMXON_DISABLED",
    "VERR_VMX_MSR_VMX_DISABLED",       "VERR_VMX_MSR_ALL_VMX_DISABLED",
    "VERR_VMX_MSR_LOCKING_FAILED",     nullptr};
// Another hypervisor (on Linux the KVM module) holds the processor's
// virtualisation: VT-x left in root mode or VMXON refused, AMD-V in use, or
// (VirtualBox 7.2.10 and later, which ask the host kernel to switch it on)
// SVME left off in EFER by the host.
constexpr const char* hwvirt_in_use_texts[] = {"VERR_VMX_IN_VMX_ROOT_MODE", "VERR_VMX_VMXON_FAILED", "VERR_SVM_IN_USE",
                                               "VERR_SVM_HOST_SVME_NOT_ENABLED", nullptr};
constexpr const char* hwvirt_missing_texts[] = {"VERR_VMX_NO_VMX", "VERR_SVM_NO_SVM", nullptr};
constexpr const char* host_out_of_memory_texts[] = {"VERR_EM_NO_MEMORY", "VERR_NO_MEMORY", "VERR_NO_LOW_MEMORY",
                                                     nullptr};
constexpr const char* guest_out_of_memory_texts[] = {"EXIT_OUT_OF_MEMORY", nullptr};
// The runtime's and the component layer's names of ENOSPC, and its text.
constexpr const char* disk_full_texts[] = {"VERR_DISK_FULL", "NS_ERROR_FILE_NO_DEVICE_SPACE", "No space left on device",
                                           nullptr};

bool contains_any(const std::string& text, const char* const* needles) {
    for (; *needles; ++needles) {
        if (text.find(*needles) != std::string::npos) return true;
    }
    return false;
}

// The VM log's end and what a failing start printed.
bool shows_any(const VM_RUN_STATE& run, const char* const* needles) {
    return contains_any(run.vm_log_tail, needles) || contains_any(run.start_failure_output, needles);
}

}  // namespace

bool VBOX_VM::log_shows_hwvirt_disabled() {
    return shows_any(run_, hwvirt_disabled_texts);
}

bool VBOX_VM::log_shows_hwvirt_in_use() {
    return shows_any(run_, hwvirt_in_use_texts);
}

bool VBOX_VM::log_shows_hwvirt_missing() {
    return shows_any(run_, hwvirt_missing_texts);
}

bool VBOX_VM::log_shows_host_out_of_memory() {
    return shows_any(run_, host_out_of_memory_texts);
}

bool VBOX_VM::log_shows_guest_out_of_memory() {
    return shows_any(run_, guest_out_of_memory_texts);
}

bool VBOX_VM::log_shows_disk_full() {
    return shows_any(run_, disk_full_texts);
}

void VBOX_VM::report_hypervisor_logs(bool include_logs) {
    if (include_logs) dump_hypervisor_logs();
    int status = vm_exit_status();
    if (status != 0) {
        fprintf(stderr, "\n    VM Exit Code: %d (0x%x)\n\n", status, static_cast<unsigned>(status));
    }
}

void VBOX_VM::dump_hypervisor_logs() {
    // A reader leaves the text as it was when its file is missing: after a
    // tear-down, the VM's logs as they were just before it.
    std::string service_log, trace_log;
    std::string vm_log = run_.removed_vm_log;
    std::string startup_log = run_.removed_startup_log;
    read_vboxsvc_log(service_log, true, LOG_DUMP_BYTES);
    // The service log is the host's: only what concerns this task's VM, or
    // no VM at all, may go with the task's log to its project.
    OWN_VM own = {settings_.vm_base_name, run_.vm_uuid, ""};
    read_slot_dir(own.slot_dir);
    service_log = entries_of_own_vm(service_log, own);
    read_vm_log(vm_log, true, LOG_DUMP_BYTES);
    read_trace_log(trace_log, true, LOG_DUMP_BYTES);
    read_startup_log(startup_log, true, LOG_DUMP_BYTES);
    // One write for the whole dump: a full disk never leaves part of it.
    std::string dump = "\n    Hypervisor System Log:\n\n" + service_log + "\n    VM Execution Log:\n\n" + vm_log +
                       "\n    VM Startup Log:\n\n" + startup_log + "\n    VM Trace Log:\n\n" + trace_log;
    write_log_text(fileno(stderr), dump.data(), dump.size());
}

}  // namespace vboxmanage
