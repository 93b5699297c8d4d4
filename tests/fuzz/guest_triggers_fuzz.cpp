// The guest's completion and temporary-exit trigger files in "shared":
// the number, the notice flag and the message.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "fuzz_vm.h"
#include "wrapper/guest_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_VM fuzz(data, 0);
    mkdir("shared", 0700);
    write_input_file("shared/velix_finish", data, size);
    fuzz.vm.job.completion_trigger_file = "velix_finish";
    fuzz.vm.job.temporary_exit_trigger_file = "velix_finish";
    int number = 0;
    bool notice = false;
    std::string message;
    read_completion_trigger(number, notice, message, fuzz.vm);
    read_temporary_exit_trigger(number, notice, message, fuzz.vm);
    return 0;
}
