// The runtime's start-up (runtime_core.h): options, diagnostics, the slot
// lock, the init data, the client's channels or standalone mode, and the
// counters, shared by the application's process and the fork-mode watcher;
// then, for the application's process, the timer worker and, with
// act_on_control, the SIGALRM handler and its 0.1 s interval timer.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "runtime/runtime_core.h"
#include "runtime/runtime_state.h"
#include "support/error_codes.h"
#include "support/proc_util.h"

namespace {

const char lock_file[] = "velix_lockfile";
const char mmap_file[] = "velix_mmap_file";
const int lock_retry_seconds = 35;
const int lock_exit_delay = 600;
const char lock_exit_reason[] = "Waiting to acquire slot directory lock.  Another instance may be running.";
const long timer_period_microseconds = 100000;

void take_slot_lock() {
    int reason = 0;
    int result = slot_lock.lock(lock_file, &reason);
    if (result == 0) return;
    runtime_log("Can't acquire lockfile (%d): %s - waiting %ds\n", result, strerror(reason), lock_retry_seconds);
    sleep_seconds(lock_retry_seconds);
    result = slot_lock.lock(lock_file, &reason);
    if (result == 0) return;
    runtime_log("Can't acquire lockfile (%d): %s - exiting\n", result, strerror(reason));
    // Returns only if the marker cannot be written; start-up then goes on.
    velix_exit_temporarily(lock_exit_delay, lock_exit_reason, false);
}

// A segment smaller than the channel area would fault on first use.
bool file_holds_area(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && static_cast<unsigned long long>(info.st_size) >= sizeof(SHM_AREA);
}

bool segment_holds_area(key_t key) {
    int id = shmget(key, 0, 0);
    struct shmid_ds settings;
    return id >= 0 && shmctl(id, IPC_STAT, &settings) == 0 && settings.shm_segsz >= sizeof(SHM_AREA);
}

void attach_channels() {
    void* address = nullptr;
    int key = runtime_init_data.shm_key;
    int result;
    if (key == -1) {
        result = file_holds_area(mmap_file) ? attach_file_shmem(mmap_file, address) : E_SHM_GET;
    } else {
        result = attach_shmem(key, address);
        if (result == 0 && !segment_holds_area(key)) {
            detach_sysv_shmem(address);
            result = E_SHM_GET;
        }
    }
    if (result != 0 || !address) {
        client_channels = nullptr;
        runtime_log("Can't set up shared mem: %d. Will run in standalone mode.\n", -1);
        standalone_mode = true;
        return;
    }
    client_channels = static_cast<SHM_AREA*>(address);
}

}  // namespace

int init_runtime_core(const RUNTIME_OPTIONS& options) {
    runtime_options = options;
    if (!diagnostics_started()) {
        int result = velix_start_diagnostics(0x227);
        if (result != 0) return result;
    }
    velix_status.no_heartbeat = 0;
    velix_status.suspended = 0;
    velix_status.quit_request = 0;
    velix_status.abort_request = 0;
    if (runtime_options.primary_process) take_slot_lock();

    if (velix_load_init_data() != 0) {
        standalone_mode = true;
    } else if (standalone_mode) {
        runtime_log("Standalone mode, so not using shared memory.\n");
    } else {
        attach_channels();
    }
    initial_cpu_time = runtime_init_data.wu_cpu_time;
    fraction_done = -1;
    seconds_to_checkpoint = checkpoint_interval();
    last_cpu_time = runtime_init_data.wu_cpu_time;
    checkpoint_cpu_time = runtime_init_data.wu_cpu_time;
    if (standalone_mode) runtime_options.watch_heartbeat = 0;
    heartbeat_deadline = tick_count + heartbeat_grace_ticks;
    return 0;
}

int start_runtime(const RUNTIME_OPTIONS& options) {
    int result = init_runtime_core(options);
    if (result != 0) return result;

    result = start_timer_thread();
    if (result != 0) {
        runtime_log("start_timer_thread(): pthread_create(): %d", result);
        return result;
    }
    // The interval timer only holds the main thread while a task that the
    // runtime itself suspends is suspended; without act_on_control it would
    // wake the main thread for nothing.
    if (!options.act_on_control) return 0;
    struct sigaction action = {};
    action.sa_handler = on_timer_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGALRM, &action, nullptr) != 0) {
        perror("velix start_timer_thread() sigaction");
        return -1;
    }
    struct itimerval timer = {};
    timer.it_value.tv_usec = timer_period_microseconds;
    timer.it_interval.tv_usec = timer_period_microseconds;
    if (setitimer(ITIMER_REAL, &timer, nullptr) != 0) {
        perror("velix start_timer_thread() setitimer");
        return -1;
    }
    return 0;
}
