// The output of "VBoxManage list hostinfo", read by the host check.
#include <cstdint>
#include <string>

#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, size);
    std::string message;
    fuzz.vm->check_hypervisor(message);
    return 0;
}
