// The guest's fraction-done file in "shared".
#include <sys/stat.h>

#include <cstdint>

#include "fuzz_helpers.h"
#include "job/vbox_job.h"
#include "wrapper/guest_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_fuzz_dir();
    mkdir("shared", 0700);
    write_input_file("shared/progress", data, size);
    VBOX_JOB job;
    job.fraction_done_filename = "progress";
    double fraction = 0;
    read_fraction_done(SHARED_VIEW(), fraction, job);
    return 0;
}
