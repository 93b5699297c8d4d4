// The output of "VBoxManage list extpacks": the remote desktop pack.
#include <cstdint>

#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, size);
    fuzz.vm.has_rdp_extpack();
    return 0;
}
