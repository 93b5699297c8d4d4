// Fork mode: the original process forks a worker that runs the task and
// stays as its watcher. The watcher holds the slot lock and the client's
// channels, takes the heartbeat and control messages every 0.1 s and
// applies them to the worker by signals, and ends with the worker's exit
// status; the worker runs the runtime without heartbeat or control and is
// killed with its watcher, so it never runs on unwatched.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/control_message.h"
#include "runtime/runtime_core.h"
#include "runtime/runtime_state.h"
#include "runtime/timer_tick.h"
#include "support/error_codes.h"
#include "support/proc_util.h"

namespace {

// A worker killed by a signal finishes the task as the shell reports it.
int exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return wait_status;
}

[[noreturn]] void end_with_child(pid_t child, int status) {
    kill(child, SIGKILL);
    runtime_exit(status);
}

[[noreturn]] void watch_worker(pid_t child) {
    for (;;) {
        sleep_seconds(tick_seconds);
        int tick = ++tick_count;
        if (client_channels) {
            read_heartbeat_channel();
            char message[SHM_TEXT_SIZE];
            if (client_channels->control_in.receive(message)) {
                int status = act_on_watcher_control(child, message);
                if (status != control_keep_running) end_with_child(child, status);
            }
        }
        if (runtime_options.watch_heartbeat && client_gone()) end_with_child(child, 0);
        if (tick % ticks_per_second != 0) continue;
        int wait_status = 0;
        if (waitpid(child, &wait_status, WNOHANG) == child) velix_finish(exit_status_of(wait_status));
    }
}

}  // namespace

int run_fork_mode(const RUNTIME_OPTIONS& options) {
    pid_t watcher = getpid();
    pid_t child = fork();
    if (child < 0) return E_FORK_CALL;
    if (child == 0) {
        // The worker must not outlive its watcher, however the watcher ends:
        // a temporary exit because another instance holds the slot lock
        // happens inside the watcher's start-up, before it watches anything.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != watcher) raise(SIGKILL);
        RUNTIME_OPTIONS worker = options;
        worker.primary_process = 0;
        worker.watch_heartbeat = 0;
        worker.accept_control = 0;
        worker.fork_worker = 0;
        worker.control_descendants = 0;
        return start_runtime(worker);
    }
    RUNTIME_OPTIONS parent = options;
    parent.report_status = 0;
    int result = init_runtime_core(parent);
    if (result != 0) {
        kill(child, SIGKILL);
        return result;
    }
    watch_worker(child);
}
