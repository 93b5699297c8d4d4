#include "wrapper/checkpoint_offset.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "support/wrapper_log.h"

namespace {

double random_unit() {
    return rand() / 2147483647.0;
}

unsigned offset_seed() {
    uint32_t now = static_cast<uint32_t>(time(nullptr));
    struct stat info;
    if (stat("vm_image.vdi", &info) != 0) return now;
    return static_cast<uint32_t>(info.st_mtime) * now;
}

}  // namespace

int checkpoint_offset_for_seed(unsigned seed) {
    srand(seed);
    return static_cast<int>(random_unit() * 100000) % 600;
}

void draw_checkpoint_offset(WRAPPER_STATE& state) {
    state.checkpoint_offset = checkpoint_offset_for_seed(offset_seed());
    wrapper_log("Feature: Checkpoint interval offset (%d seconds)", static_cast<int>(state.checkpoint_offset));
}
