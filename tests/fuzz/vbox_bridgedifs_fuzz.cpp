// The output of "VBoxManage list bridgedifs": the default bridged
// interface, looked up by the build of a VM with bridged networking.
#include <cstdint>

#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, size);
    fuzz.runner.pattern = "list bridgedifs";
    fuzz.job.network_bridged_mode = true;
    fuzz.bring_up_unstarted();
    return 0;
}
