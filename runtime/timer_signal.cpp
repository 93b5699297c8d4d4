#include <cerrno>

#include "runtime/runtime_state.h"
#include "support/proc_util.h"

void on_timer_signal(int) {
    int saved_errno = errno;
    double cpu_seconds;
    if (process_cpu_seconds(cpu_seconds) == 0) sampled_cpu_seconds = cpu_seconds;
    if (runtime_options.act_on_control) {
        while (velix_status.suspended && critical_depth == 0) sleep_seconds(1);
    }
    errno = saved_errno;
}

void hold_while_suspended(bool wait) {
    if (runtime_options.control_descendants) stop_or_continue_descendants(false);
    if (!wait) return;
    while (velix_status.suspended) sleep_seconds(1);
}

double worker_cpu_seconds() {
    return sampled_cpu_seconds;
}
