// The other outputs read: the network byte counters of "VBoxManage
// debugvm statistics", the disk query of "showhdinfo" (a bring-up of a VM
// that VirtualBox does not know asks whether it knows the disk) and the
// result code of a plain command.
#include <cstdint>

#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, size);
    fuzz.runner.fixed.push_back({"showvminfo", "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)\n"});
    double bytes = 0;
    fuzz.vm->network_bytes_sent(bytes);
    fuzz.vm->network_bytes_received(bytes);
    fuzz.vm->pause_vm();
    fuzz.bring_up_unstarted();
    return 0;
}
