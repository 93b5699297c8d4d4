#include "wrapper/command_line.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

enum class OPTION { trickle, nthreads, memory_size_mb, vmimage, register_only };

struct OPTION_ROW {
    const char* name;
    OPTION option;
    bool takes_value;
};

// Tested in this order against each argument.
const OPTION_ROW options[] = {
    {"--trickle", OPTION::trickle, true},
    {"--nthreads", OPTION::nthreads, true},
    {"--memory_size_mb", OPTION::memory_size_mb, true},
    {"--vmimage", OPTION::vmimage, true},
    {"--register_only", OPTION::register_only, false},
};

// A CPU count or memory size that is not a positive number counts as not
// given (0): passed on, "--cpus -5" would fail the VM's build for good.
double positive_or_not_given(const char* value) {
    double number = atof(value);
    return std::isfinite(number) && number > 0 ? number : 0;
}

void apply(OPTION option, const char* value, WRAPPER_STATE& state) {
    switch (option) {
    case OPTION::trickle: state.trickle_period = atof(value); break;
    case OPTION::nthreads: state.cpu_count_override = positive_or_not_given(value); break;
    case OPTION::memory_size_mb: state.memory_override_mb = positive_or_not_given(value); break;
    case OPTION::vmimage: state.image_index = atoi(value); break;
    case OPTION::register_only: state.vm_settings.register_only_mode = true; break;
    }
}

}  // namespace

void scan_command_line(int argc, const char* const* argv, WRAPPER_STATE& state) {
    for (int i = 1; i < argc; i++) {
        // After a value option has taken its value, the remaining options
        // are tested against that value argument.
        for (const OPTION_ROW& row : options) {
            if (strcmp(argv[i], row.name) != 0) continue;
            if (!row.takes_value) {
                apply(row.option, "", state);
                continue;
            }
            if (i + 1 >= argc) continue;
            i++;
            apply(row.option, argv[i], state);
        }
    }
}

bool job_check_requested(int argc, const char* const* argv, std::string& slot) {
    if (argc < 2 || strcmp(argv[1], "--check-job") != 0) return false;
    slot = argc > 2 ? argv[2] : ".";
    return true;
}
