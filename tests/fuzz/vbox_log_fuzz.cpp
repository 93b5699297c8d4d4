// VBox.log of the VM: the VM's process id, read by the start; the poll's
// read of its end (the tail for the failure classifiers and the guest's
// log lines relayed to the wrapper log, once this run has started the VM);
// and the failure causes the classifiers find there.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_vm.h"

namespace {

const char* const VM_LOG = "fuzz_vm/Logs/VBox.log";

void write_log(const std::string& text) {
    write_input_file(VM_LOG, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // No command prints the input.
    FUZZ_VM fuzz(data, 0);
    mkdir("fuzz_vm", 0700);
    mkdir("fuzz_vm/Logs", 0700);
    // The VM is registered, built completely and powered off: each
    // bring-up goes straight to the start, which reads the process id
    // from the log.
    fuzz.runner.fixed.push_back({"showvminfo", "name=\"fuzz_vm\"\nVMState=\"poweroff\"\n"});
    int system_error = 0;
    if (record_vm_build("fuzz_vm", system_error) != 0) abort();
    fuzz.configure();
    const std::string input = input_text(data, size);
    write_log(input);
    fuzz.vm->bring_up(false, [] { return false; });
    // Without a process id in the input the start failed, and no guest
    // line would be relayed: the VM starts again with this process's id.
    if (fuzz.vm->facts().vm_pid == 0) {
        write_log("00:00:00.000000 Process ID: " + std::to_string(getpid()) + "\n");
        fuzz.vm->bring_up(false, [] { return false; });
    }
    write_log(input);
    fuzz.vm->watch_state();
    fuzz.vm->log_shows_hwvirt_disabled();
    fuzz.vm->log_shows_hwvirt_in_use();
    fuzz.vm->log_shows_hwvirt_missing();
    fuzz.vm->log_shows_host_out_of_memory();
    fuzz.vm->log_shows_guest_out_of_memory();
    fuzz.vm->log_shows_disk_full();
    return 0;
}
