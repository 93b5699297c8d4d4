// The output of "VBoxManage showvminfo --machinereadable": the VM state
// and whether VirtualBox knows the VM.
#include <cstdint>
#include <string>

#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, size);
    fuzz.vm.refresh_state(true);
    fuzz.vm.query_registration();
    return 0;
}
