// The main thread's side of a suspend, and the CPU time sample. A runtime
// that acts on control holds the main thread in its SIGALRM handler while
// the task is suspended outside a critical section; hold_while_suspended
// stops the descendants it controls and, asked to, waits for the resume.
// The CPU time of the process is sampled for the worker's reports and the
// checkpoints.
#include <cerrno>

#include "runtime/runtime_state.h"
#include "support/proc_util.h"

void on_timer_signal(int) {
    int saved_errno = errno;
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

// Sampled when it is read (once a second by the worker, and at each
// checkpoint); a failed query keeps the last sample.
double worker_cpu_seconds() {
    double cpu_seconds;
    if (process_cpu_seconds(cpu_seconds) == 0) sampled_cpu_seconds = cpu_seconds;
    return sampled_cpu_seconds;
}
