// vbox_job.xml as the driver reads it from the slot directory.
#include <cstdint>

#include "fuzz_helpers.h"
#include "job/vbox_job.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_fuzz_dir();
    write_input_file("vbox_job.xml", data, size);
    VBOX_JOB job;
    job.parse();
    return 0;
}
