// The output of "VBoxManage list extpacks": the remote desktop pack,
// looked for by the build of a VM with remote desktop.
#include <cstdint>

#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, size);
    fuzz.runner.pattern = "list extpacks";
    fuzz.job.enable_remotedesktop = true;
    fuzz.bring_up_unstarted();
    return 0;
}
