// The guest's completion and temporary-exit trigger files in "shared":
// the number, the notice flag and the message.
#include <sys/stat.h>

#include <cstdint>

#include "fuzz_helpers.h"
#include "job/vbox_job.h"
#include "wrapper/guest_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_fuzz_dir();
    mkdir("shared", 0700);
    write_input_file("shared/velix_finish", data, size);
    VBOX_JOB job;
    job.completion_trigger_file = "velix_finish";
    job.temporary_exit_trigger_file = "velix_finish";
    const SHARED_VIEW shared;
    read_completion_trigger(shared, job);
    read_temporary_exit_trigger(shared, job);
    return 0;
}
