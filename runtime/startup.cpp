// The application's ways in: velix_init_with_options and the presets of a
// program that leaves every reaction to the runtime, with or without fork
// mode. They only choose the options and the path; the start-up itself is
// in runtime_core.cpp and fork_mode.cpp.
#include "runtime/runtime_core.h"
#include "runtime/runtime_state.h"

namespace {

// The options of a program that leaves every reaction to the runtime.
RUNTIME_OPTIONS default_options() {
    RUNTIME_OPTIONS options;
    options.primary_process = 1;
    options.watch_heartbeat = 1;
    options.accept_control = 1;
    options.report_status = 1;
    options.act_on_control = 1;
    return options;
}

}  // namespace

int velix_init_with_options(const RUNTIME_OPTIONS& options) {
    if (options.fork_worker) return run_fork_mode(options);
    return start_runtime(options);
}

int velix_init_default() {
    // A failed start of diagnostics returns before any option is taken.
    if (!diagnostics_started()) {
        int result = velix_start_diagnostics(0x227);
        if (result != 0) return result;
    }
    return velix_init_with_options(default_options());
}

int velix_init_forking() {
    RUNTIME_OPTIONS options = default_options();
    options.fork_worker = 1;
    return velix_init_with_options(options);
}
