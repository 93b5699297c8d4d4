// The output of "VBoxManage showvminfo --machinereadable": the VM state,
// and whether VirtualBox knows the VM (the first question of a bring-up).
#include <cstdint>

#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, size);
    fuzz.runner.pattern = "showvminfo";
    fuzz.vm->refresh_state(true);
    fuzz.bring_up_unstarted();
    return 0;
}
