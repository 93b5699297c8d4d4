// The other outputs read: the network byte counters of "VBoxManage
// debugvm statistics", the disk query of "showhdinfo" and the result
// code of a plain command.
#include <cstdint>
#include <string>

#include "fuzz_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, size);
    double bytes = 0;
    fuzz.vm.network_bytes_sent(bytes);
    fuzz.vm.network_bytes_received(bytes);
    fuzz.vm.disk_image_known();
    fuzz.vm.pause_vm();
    return 0;
}
