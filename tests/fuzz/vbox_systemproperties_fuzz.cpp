// The output of "VBoxManage list systemproperties": the guest additions image.
#include <cstdint>
#include <string>

#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, size);
    std::string path;
    fuzz.vm.find_guest_additions(path);
    return 0;
}
