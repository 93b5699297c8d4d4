// The output of "VBoxManage list systemproperties": the guest additions
// image, looked for while setting up the environment.
#include <cstdint>

#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, size);
    fuzz.runner.pattern = "list systemproperties";
    fuzz.vm->setup_environment();
    return 0;
}
