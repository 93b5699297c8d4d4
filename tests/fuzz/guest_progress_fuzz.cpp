// The guest's fraction-done file in "shared".
#include <sys/stat.h>

#include <cstdint>

#include "fuzz_vm.h"
#include "wrapper/guest_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, 0);
    mkdir("shared", 0700);
    write_input_file("shared/progress", data, size);
    fuzz.vm.job.fraction_done_filename = "progress";
    double fraction = 0;
    read_fraction_done(fraction, fuzz.vm);
    return 0;
}
