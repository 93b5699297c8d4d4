// The channels the client writes into the shared segment: control_in,
// heartbeat_in and trickle_in, 1024 raw bytes each in that order (flag and
// text as the client left them, terminated or not), taken by the readers
// of the runtime's timer worker.
#include <cstdint>
#include <cstring>

#include "fuzz_helpers.h"
#include "runtime/runtime_state.h"
#include "runtime/trickle.h"

namespace {

void fill(SHM_CHANNEL& channel, const uint8_t*& data, size_t& size) {
    size_t n = size < sizeof channel ? size : sizeof channel;
    memcpy(&channel, data, n);
    data += n;
    size -= n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_fuzz_dir();
    static SHM_AREA area;
    area.reset();
    fill(area.control_in, data, size);
    fill(area.heartbeat_in, data, size);
    fill(area.trickle_in, data, size);
    client_channels = &area;
    runtime_options.act_on_control = 1;
    velix_status.suspended = 0;
    velix_status.quit_request = 0;
    velix_status.abort_request = 0;

    char message[SHM_TEXT_SIZE];
    if (area.control_in.receive(message)) handle_control_message(message);
    read_heartbeat_channel();
    trickle_in_wanted = true;
    trickle_poll_each_tick();
    client_channels = nullptr;
    return 0;
}
