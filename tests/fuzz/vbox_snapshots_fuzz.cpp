// The output of "VBoxManage snapshot list": the snapshots to delete, all
// but the current one or all of them (each delete prints the same text).
#include <cstdint>
#include <string>

#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, size);
    fuzz.vm.prune_snapshots(false);
    fuzz.vm.prune_snapshots(true);
    return 0;
}
