// VBox.log of the VM: the VM's process id, the guest's log lines relayed to
// the wrapper log, and the failure causes read from its tail.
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
    vm.relay_guest_log();
    vm.read_vm_log(vm.vm_log_tail, true, 8192);
    vm.log_shows_hwvirt_disabled();
    vm.log_shows_hwvirt_in_use();
    vm.log_shows_hwvirt_missing();
    vm.log_shows_power_up_failure();
    vm.log_shows_host_out_of_memory();
    vm.log_shows_guest_out_of_memory();
    return 0;
}
