// The VM's network byte counters, summed over its network devices from the
// debugger's statistics.
#include <cstdlib>
#include <cstring>
#include <string>

#include "vm/vbox_vm.h"

namespace vboxmanage {

namespace {

constexpr const char* COUNTER_MARK = "c=\"";

}  // namespace

// Runs the statistics query for `pattern` and adds up every counter value
// in its output; `bytes` is left alone when the query fails.
int VBOX_VM::sum_counters(VBOX_VM& vm, const char* pattern, const char* item, double& bytes) {
    std::string output;
    int result = vm.run_vboxmanage(
        VBOX_CALL(item).words("debugvm").quoted(vm.run_.vm_id).words("statistics --pattern").quoted(pattern).end_blank(),
        output);
    if (result) return result;

    bytes = 0;
    size_t mark = 0;
    while ((mark = output.find(COUNTER_MARK, mark)) != std::string::npos) {
        mark += strlen(COUNTER_MARK);
        size_t end = output.find('"', mark);
        bytes += atof(output.substr(mark, end == std::string::npos ? std::string::npos : end - mark).c_str());
    }
    return 0;
}

int VBOX_VM::network_bytes_received(double& bytes) {
    return sum_counters(*this, "/Devices/*/ReceiveBytes", "get bytes received", bytes);
}

int VBOX_VM::network_bytes_sent(double& bytes) {
    return sum_counters(*this, "/Devices/*/TransmitBytes", "get bytes sent", bytes);
}

}  // namespace vboxmanage
