// The output of "VBoxManage list bridgedifs": the default bridged interface.
#include <cstdint>
#include <string>

#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, size);
    std::string name;
    fuzz.vm.find_bridged_interface(name);
    return 0;
}
