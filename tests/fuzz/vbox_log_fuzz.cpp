// VBox.log of the VM: the VM's process id, the poll's read of its end (the
// tail for the failure classifiers and the guest's log lines relayed to the
// wrapper log), the relay on its own, and the failure causes.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, 0);
    mkdir("fuzz_vm", 0700);
    mkdir("fuzz_vm/Logs", 0700);
    write_input_file("fuzz_vm/Logs/VBox.log", data, size);
    VBOX_BASE& vm = fuzz.vm;
    vm.read_vm_pid();
    vm.refresh_vm_log();
    vm.last_guest_log_stamp = GUEST_LOG_STAMP();
    vm.relay_guest_log();
    vm.log_shows_hwvirt_disabled();
    vm.log_shows_hwvirt_in_use();
    vm.log_shows_hwvirt_missing();
    vm.log_shows_power_up_failure();
    vm.log_shows_host_out_of_memory();
    vm.log_shows_guest_out_of_memory();
    return 0;
}
