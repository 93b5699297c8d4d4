// The output of "VBoxManage --version", read while setting up the
// environment (which also reads the system properties from the same text).
#include <cstdint>

#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, size);
    fuzz.vm->setup_environment();
    return 0;
}
