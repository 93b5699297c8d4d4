#include "wrapper/monitoring_loop.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <string>

#include "runtime/graphics.h"
#include "runtime/velix_api.h"
#include "support/wrapper_log.h"
#include "vm/vbox_vm.h"
#include "wrapper/exit_paths.h"
#include "wrapper/guest_files.h"
#include "wrapper/throttles.h"

namespace {

constexpr double POLL_SECONDS = 1;
// A poll that seems to last longer than this, or to run backwards, is
// taken for a clock change and counts as one second.
constexpr double LONGEST_POLL_SECONDS = 60;
constexpr int CPU_TIME_POLLS = 10;  // CPU time, trickles and uploads every tenth poll
constexpr double NET_COUNTER_POLLS = 600;
constexpr double STATUS_LOG_SECONDS = 6000;
// The guest has this many elapsed seconds of each run to create its
// heartbeat file.
constexpr double FIRST_HEARTBEAT_SECONDS = 600;
constexpr double GUEST_FRACTION_UNREADABLE = 0.001;

void exit_with(WRAPPER_STATE& state, VBOX_BASE& vm, EXIT_ID id, int code = 0) {
    EXIT_DETAILS details;
    details.code = code;
    take_exit(state, vm, id, details);
}

// A guest can give the file any time at all; keep room for the "one
// second before" of the first check. 64 bits, so that times after January
// 2038 still advance.
long long heartbeat_mtime(const struct stat64& info) {
    long long mtime = static_cast<long long>(info.st_mtime);
    return mtime <= LLONG_MIN + 1 ? LLONG_MIN + 1 : mtime;
}

// The guest must create the heartbeat file within the first 600 elapsed
// seconds of a run and then touch it at least once per
// minimum_heartbeat_interval elapsed seconds.
void check_heartbeat_file(WRAPPER_STATE& state, VBOX_BASE& vm) {
    const std::string& name = vm.job.heartbeat_filename;
    if (name.empty()) return;
    double wait = state.first_heartbeat_check ? FIRST_HEARTBEAT_SECONDS : vm.job.minimum_heartbeat_interval;
    if (state.elapsed_time < state.last_heartbeat_elapsed + wait) return;

    // One lstat answers both whether the file is there and when it was
    // last touched; a missing file gets both failure lines. A symbolic
    // link, at the end or on the way, is never followed: it counts as
    // missing (errno ELOOP).
    struct stat64 info;
    int error = guest_file_status(name, info);
    bool failed = error != 0;
    if (failed) {
        wrapper_log("VM Heartbeat file specified, but missing.");
        wrapper_log("VM Heartbeat file specified, but missing file system status. (errno = '%d')", -error);
    } else {
        long long mtime = heartbeat_mtime(info);
        if (state.first_heartbeat_check) state.last_heartbeat_mtime = mtime - 1;
        if (mtime > state.last_heartbeat_mtime) {
            state.last_heartbeat_mtime = mtime;
            state.last_heartbeat_elapsed = state.elapsed_time;
        } else {
            wrapper_log("VM Heartbeat file specified, but missing heartbeat.");
            failed = true;
        }
    }
    if (failed) exit_with(state, vm, EXIT_ID::heartbeat_failed);
    state.first_heartbeat_check = false;
}

void check_trigger_files(WRAPPER_STATE& state, VBOX_BASE& vm) {
    if (trigger_file_present(vm.job.completion_trigger_file)) {
        wrapper_log("VM Completion File Detected.");
        EXIT_DETAILS details;
        read_completion_trigger(details.code, details.notice, details.message, vm);
        if (!details.message.empty()) wrapper_log("VM Completion Message: %s.", details.message.c_str());
        take_exit(state, vm, EXIT_ID::completion_trigger, details);
    }
    if (trigger_file_present(vm.job.temporary_exit_trigger_file)) {
        wrapper_log("VM Temporary Exit File Detected.");
        EXIT_DETAILS details;
        read_temporary_exit_trigger(details.code, details.notice, details.message, vm);
        if (!details.message.empty()) wrapper_log("VM Temporary Exit Message: %s.", details.message.c_str());
        take_exit(state, vm, EXIT_ID::temporary_exit_trigger, details);
    }
}

void check_vm_gone(WRAPPER_STATE& state, VBOX_BASE& vm) {
    if (vm.is_online) return;
    // Only this program's own exits save the VM, and none of them comes
    // back here.
    if (vm.is_saved) {
        exit_with(state, vm, EXIT_ID::saved_elsewhere);
    } else if (vm.log_shows_host_out_of_memory()) {
        exit_with(state, vm, EXIT_ID::host_out_of_memory);
    } else if (vm.is_crashed || vm.job.job_duration > state.elapsed_time) {
        exit_with(state, vm, EXIT_ID::premature_shutdown);
    } else {
        exit_with(state, vm, EXIT_ID::vm_exited);
    }
}

// Pauses or resumes the VM as the client wants. Refusals other than the
// session lock are tried again on the next poll.
void follow_suspension(WRAPPER_STATE& state, VBOX_BASE& vm, bool suspended) {
    if (suspended) {
        if (!vm.is_paused && vm.pause_vm() == vboxmanage::VBOX_E_INVALID_OBJECT_STATE) {
            exit_with(state, vm, EXIT_ID::pause_refused);
        }
    } else if (vm.is_paused && vm.resume_vm() == vboxmanage::VBOX_E_INVALID_OBJECT_STATE) {
        exit_with(state, vm, EXIT_ID::resume_refused);
    }
}

void update_progress(WRAPPER_STATE& state, VBOX_BASE& vm) {
    if (vm.job.job_duration != 0) {
        state.job_fraction_done = state.elapsed_time / vm.job.job_duration;
    } else if (!vm.job.fraction_done_filename.empty() && !read_fraction_done(state.job_fraction_done, vm)) {
        state.job_fraction_done = GUEST_FRACTION_UNREADABLE;
    }
    if (state.job_fraction_done > 1) state.job_fraction_done = 1;
}

void report_status(WRAPPER_STATE& state, VBOX_BASE& vm) {
    velix_report_status(state.current_cpu_time, state.last_checkpoint_cpu_time, state.job_fraction_done);
    if (state.elapsed_time - state.last_status_log_elapsed < STATUS_LOG_SECONDS) return;
    state.last_status_log_elapsed = state.elapsed_time;
    if (vm.job.job_duration != 0) wrapper_log("Status Report: Job Duration: '%f'", vm.job.job_duration);
    if (state.elapsed_time != 0) wrapper_log("Status Report: Elapsed Time: '%f'", state.elapsed_time);
    wrapper_log("Status Report: CPU Time: '%f'", state.current_cpu_time);
    if (state.init_data.global_preferences.daily_xfer_limit_mb != 0) {
        wrapper_log("Status Report: Network Bytes Sent (Total): '%f'", state.vm_bytes_sent);
        wrapper_log("Status Report: Network Bytes Received (Total): '%f'", state.vm_bytes_received);
    }
    vm.report_extended_status();
}

// When the runtime's checkpoint period has passed and so has the job's own
// interval (plus, for the first checkpoint of a run, the random offset):
// a snapshot, then the checkpoint file.
void take_checkpoint_if_due(WRAPPER_STATE& state, VBOX_BASE& vm) {
    if (!velix_checkpoint_due()) return;
    double next_checkpoint = state.last_checkpoint_elapsed + state.vm_checkpoint_interval + state.checkpoint_offset;
    if (state.elapsed_time < next_checkpoint && !vm.job.disable_automatic_checkpoints) return;
    if (state.checkpoint_offset > 0) state.checkpoint_offset = 0;
    int result = vm.take_snapshot(state.elapsed_time);
    if (result != 0) {
        exit_with(state, vm, EXIT_ID::snapshot_failed, result);
        return;
    }
    state.checkpoint.update(state.elapsed_time, state.current_cpu_time);
    state.last_checkpoint_elapsed = state.elapsed_time;
    state.last_checkpoint_cpu_time = state.current_cpu_time;
    velix_checkpoint_done();
}

void reread_preferences(WRAPPER_STATE& state, VBOX_BASE& vm) {
    if (!velix_status.reread_app_info) return;
    velix_status.reread_app_info = 0;
    wrapper_log("Preference change detected");
    velix_load_init_data();
    velix_copy_init_data(state.init_data);
    apply_throttles(state.init_data, vm);
    double preference = state.init_data.checkpoint_period;
    double job_interval = vm.job.minimum_checkpoint_interval;
    state.vm_checkpoint_interval = job_interval > preference ? job_interval : preference;
    wrapper_log("Setting checkpoint interval to %d seconds. (Higher value of (Preference: %d seconds) or "
                "(Vbox_job.xml: %d seconds))",
                truncated_to_int(state.vm_checkpoint_interval), truncated_to_int(preference),
                truncated_to_int(job_interval));
}

// Steps of a poll that run only while the client lets the task run.
void run_unsuspended_steps(WRAPPER_STATE& state, VBOX_BASE& vm) {
    if (state.loop_count % CPU_TIME_POLLS == 0) {
        state.current_cpu_time = state.prior_cpu_time + vm.vm_cpu_seconds();
        relay_trickle_files(vm);
        report_intermediate_uploads(vm);
    }
    update_progress(state, vm);
    report_status(state, vm);
    take_checkpoint_if_due(state, vm);
    if (state.trickle_period != 0) send_periodic_trickle(state.elapsed_time, state.trickle_period);
    reread_preferences(state, vm);
    if (vm.job.job_duration != 0 && state.elapsed_time > vm.job.job_duration) {
        exit_with(state, vm, EXIT_ID::job_duration_reached);
    }
}

void follow_network_access(VBOX_BASE& vm) {
    if (!vm.job.enable_network) return;
    bool network_suspended = velix_status.network_suspended;
    if (network_suspended && !vm.network_off) {
        vm.set_network_enabled(false);
    } else if (!network_suspended && vm.network_off) {
        vm.set_network_enabled(true);
    }
}

// The VM's byte counters matter only to a volunteer with a daily transfer
// limit; they are read every 600th running poll.
void count_network_bytes(WRAPPER_STATE& state, VBOX_BASE& vm) {
    if (state.init_data.global_preferences.daily_xfer_limit_mb == 0 || !vm.job.enable_network || vm.is_paused) {
        return;
    }
    state.net_poll_countdown -= 1;
    if (state.net_poll_countdown > 0) return;
    state.net_poll_countdown = NET_COUNTER_POLLS;
    double bytes = 0;
    if (vm.network_bytes_sent(bytes) == 0 && bytes != state.vm_bytes_sent) {
        state.vm_bytes_sent = bytes;
        state.report_net_usage = true;
    }
    if (vm.network_bytes_received(bytes) == 0 && bytes != state.vm_bytes_received) {
        state.vm_bytes_received = bytes;
        state.report_net_usage = true;
    }
}

// Repeated on every poll until the client has taken it.
void report_network_usage(WRAPPER_STATE& state, VBOX_BASE& vm) {
    if (!state.report_net_usage) return;
    if (report_vm_process(state, vm) == 0) state.report_net_usage = false;
}

// Sleeps the rest of the second and returns what the poll adds to the
// elapsed time: one second normally, the real duration of a slow poll.
double pace_poll(WRAPPER_STATE& state, double poll_start) {
    double duration = state.env->now() - poll_start;
    if (duration < 0 || duration > LONGEST_POLL_SECONDS) duration = 0;
    double rest = POLL_SECONDS - duration;
    if (rest > 0) {
        state.env->sleep(rest);
        return POLL_SECONDS;
    }
    return duration;
}

}  // namespace

void run_poll(WRAPPER_STATE& state, VBOX_BASE& vm) {
    double poll_start = state.env->now();
    state.loop_count++;

    if (vm.refresh_state(true) != 0) exit_with(state, vm, EXIT_ID::vbox_unreachable);
    velix_take_client_messages();
    if (vm.job.enable_graphics_support) {
        velix_write_graphics_status(state.current_cpu_time, state.elapsed_time, state.job_fraction_done);
    }
    if (velix_status.no_heartbeat || velix_status.quit_request) exit_with(state, vm, EXIT_ID::quit);
    if (velix_status.abort_request) exit_with(state, vm, EXIT_ID::abort);
    check_heartbeat_file(state, vm);
    check_trigger_files(state, vm);
    check_vm_gone(state, vm);
    if (vm.is_online && vm.log_shows_guest_out_of_memory()) exit_with(state, vm, EXIT_ID::guest_out_of_memory);

    bool suspended = velix_status.suspended;
    follow_suspension(state, vm, suspended);
    if (!suspended) run_unsuspended_steps(state, vm);

    follow_network_access(vm);
    count_network_bytes(state, vm);
    report_network_usage(state, vm);

    double poll_seconds = pace_poll(state, poll_start);
    if (!suspended && !vm.is_paused) state.elapsed_time += poll_seconds;
}

int run_monitoring_loop(WRAPPER_STATE& state, VBOX_BASE& vm) {
    for (;;) run_poll(state, vm);
}
