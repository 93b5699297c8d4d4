#include "wrapper/startup_stages.h"

#include "support/wrapper_log.h"
#include "wrapper/build_info.h"
#include "wrapper/exit_paths.h"

void log_banner() {
    wrapper_log("kelpvisor (%d.%d.%d): starting (build type %s, %s)", KELPVISOR_MAJOR_VERSION,
                KELPVISOR_MINOR_VERSION, KELPVISOR_RELEASE, build_type(), build_target());
}

void log_features(const WRAPPER_STATE& state) {
    if (state.trickle_period > 0) wrapper_log("Feature: Enabling trickle-ups (Interval: %f)", state.trickle_period);
}

MAYBE_END load_job_file(VBOX_BASE& vm) {
    int result = vm.job.parse();
    if (result) return end_with(EXIT_ID::job_file_unreadable, result);
    wrapper_log("Detected: Minimum checkpoint interval (%f seconds)", vm.job.minimum_checkpoint_interval);
    return {};
}
