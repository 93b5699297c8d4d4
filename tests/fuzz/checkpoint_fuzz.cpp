// vbox_checkpoint.xml as the driver reads it from the slot directory.
#include <cstdint>

#include "fuzz_helpers.h"
#include "wrapper/checkpoint_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_fuzz_dir();
    write_input_file("vbox_checkpoint.xml", data, size);
    VBOX_CHECKPOINT checkpoint;
    checkpoint.parse();
    return 0;
}
