// The output of "VBoxManage snapshot list": the snapshots to delete, all
// but the current one after a snapshot is taken, all of them at the
// tear-down (every snapshot command prints the same text).
#include <cstdint>

#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, size);
    fuzz.runner.pattern = "snapshot ";
    fuzz.vm->adopt_named_vm();
    fuzz.vm->take_snapshot(60);
    fuzz.vm->tear_down();
    return 0;
}
