#include "wrapper/monitoring_loop.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "runtime/graphics.h"
#include "runtime/velix_api.h"
#include "support/number_util.h"
#include "support/str_util.h"
#include "support/wrapper_log.h"
#include "vm/result_codes.h"
#include "wrapper/checkpoint_count.h"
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

// The client's requests as one poll sees them, read once at its start.
struct CLIENT_REQUESTS {
    bool quit = false;
    bool gone = false;  // no heartbeat: the runtime has logged why
    bool abort = false;
    bool suspended = false;
    bool network_suspended = false;
    bool reread_app_info = false;  // taken: the runtime's flag is cleared
};

CLIENT_REQUESTS read_client_requests() {
    velix_take_client_messages();
    CLIENT_REQUESTS client;
    client.quit = velix_status.quit_request != 0;
    client.gone = velix_status.no_heartbeat != 0;
    client.abort = velix_status.abort_request != 0;
    client.suspended = velix_status.suspended != 0;
    client.network_suspended = velix_status.network_suspended != 0;
    client.reread_app_info = velix_status.reread_app_info.exchange(0) != 0;
    return client;
}

// What every step of a poll works on.
struct POLL {
    WRAPPER_STATE& state;
    VM_CONTROL& vm;
    const CLIENT_REQUESTS& client;
    // "shared", opened once for the poll's looks at the guest's files.
    const SHARED_VIEW& shared;
    // VM_FACTS::state_answers as the poll began.
    unsigned long long answers_at_start;
};

// A guest can give the file any time at all; keep room for the "one
// second before" of the first check. 64 bits, so that times after January
// 2038 still advance.
long long heartbeat_mtime(const struct stat64& info) {
    long long mtime = static_cast<long long>(info.st_mtime);
    return mtime <= LLONG_MIN + 1 ? LLONG_MIN + 1 : mtime;
}

// Takes note of the state answers that came since the last note. One that
// finds the VM running marks the elapsed time. One that finds it paused
// while the client wants it running, and the loop had not seen it paused,
// means another program paused it; the poll's resume step lets the VM run
// again, and the guest's heartbeat gets a whole interval from now. A pause
// the VM log showed is at most a poll or two old; one it did not show
// came at some moment since the VM was last seen running, and that time
// is not counted (the time never goes back beyond the last checkpoint).
void note_state_answers(POLL& poll, bool was_paused) {
    WRAPPER_STATE& state = poll.state;
    const VM_FACTS& found = poll.vm.facts();
    if (found.state_answers == state.state_answers_noted) return;
    state.state_answers_noted = found.state_answers;
    if (!found.is_paused) {
        if (found.is_online) state.elapsed_seen_running = state.elapsed_time;
        return;
    }
    if (was_paused || poll.client.suspended) return;
    if (found.change_logged) {
        wrapper_log("NOTE: VM was paused outside of this program; resuming it.");
    } else {
        double last_running = std::max(state.elapsed_seen_running, state.last_checkpoint_elapsed);
        last_running = std::min(last_running, state.elapsed_time);
        wrapper_log("NOTE: VM was paused outside of this program; resuming it. The %d seconds since it was last "
                    "seen running are not counted.",
                    truncated_int(state.elapsed_time - last_running));
        state.elapsed_time = last_running;
    }
    state.last_heartbeat_elapsed = state.elapsed_time;
}

// The poll's look (`afresh` false: VirtualBox is asked only when the state
// may have changed, the flags of the last query standing in between) or a
// query now.
MAYBE_END ask_vm_state(POLL& poll, bool afresh) {
    bool was_paused = poll.vm.facts().is_paused;
    int result = afresh ? poll.vm.refresh_state(true) : poll.vm.watch_state();
    if (result != 0) return end_with(EXIT_ID::vbox_unreachable);
    note_state_answers(poll, was_paused);
    return {};
}

MAYBE_END refresh_vm_state(POLL& poll) {
    return ask_vm_state(poll, false);
}

// Before an end that destroys the task on the strength of the VM's state or
// of the elapsed time: the state as VirtualBox answers it in this poll,
// asked for now unless the poll has its answer already. The caller judges
// again on what it says.
MAYBE_END confirm_vm_state(POLL& poll) {
    if (poll.vm.facts().state_answers != poll.answers_at_start) return {};
    return ask_vm_state(poll, true);
}

MAYBE_END write_graphics_status(POLL& poll) {
    const WRAPPER_STATE& state = poll.state;
    if (poll.state.job.enable_graphics_support) {
        velix_write_graphics_status(state.current_cpu_time, state.elapsed_time, state.job_fraction_done);
    }
    return {};
}

MAYBE_END check_client_quit(POLL& poll) {
    if (poll.client.quit) wrapper_log("Client quit request detected; stopping the VM for a later restart.");
    if (poll.client.quit || poll.client.gone) return end_with(EXIT_ID::quit);
    return {};
}

MAYBE_END check_client_abort(POLL& poll) {
    if (!poll.client.abort) return {};
    wrapper_log("Client abort request detected; removing the VM.");
    return end_with(EXIT_ID::abort);
}

// The guest must create the heartbeat file within the first 600 elapsed
// seconds of a run and then touch it at least once per
// minimum_heartbeat_interval elapsed seconds.
MAYBE_END check_heartbeat_file(POLL& poll) {
    WRAPPER_STATE& state = poll.state;
    const std::string& name = poll.state.job.heartbeat_filename;
    if (name.empty()) return {};
    double wait = state.first_heartbeat_check ? FIRST_HEARTBEAT_SECONDS : poll.state.job.minimum_heartbeat_interval;
    if (state.elapsed_time < state.last_heartbeat_elapsed + wait) return {};

    // One lstat answers both whether the file is there and when it was
    // last touched; a missing file gets both failure lines. A symbolic
    // link, at the end or on the way, is never followed: it counts as
    // missing (errno ELOOP).
    struct stat64 info;
    int error = guest_file_status(poll.shared, name, info);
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
    if (failed) {
        // A guest that is paused or gone could not touch the file: the
        // resume step, or the check for a VM gone, takes it from here.
        if (MAYBE_END end = confirm_vm_state(poll)) return end;
        const VM_FACTS& found = poll.vm.facts();
        if (found.is_online && !found.is_paused) return end_with(EXIT_ID::heartbeat_failed);
        return {};
    }
    state.first_heartbeat_check = false;
    return {};
}

// The end a trigger file asks for: its number as the status or delay, its
// message and notice flag.
RUN_END end_of_trigger(EXIT_ID id, const GUEST_TRIGGER& trigger) {
    return RUN_END{id, {trigger.number, trigger.message, trigger.notice}, false};
}

// The guest's message is logged as one line, as its marker holds it.
MAYBE_END check_completion_trigger(POLL& poll) {
    if (!trigger_file_present(poll.shared, poll.state.job.completion_trigger_file)) return {};
    wrapper_log("VM Completion File Detected.");
    GUEST_TRIGGER trigger = read_completion_trigger(poll.shared, poll.state.job);
    if (!trigger.message.empty()) {
        wrapper_log("VM Completion Message: %s.", as_one_line(trigger.message).c_str());
    }
    return end_of_trigger(EXIT_ID::completion_trigger, trigger);
}

MAYBE_END check_temporary_exit_trigger(POLL& poll) {
    if (!trigger_file_present(poll.shared, poll.state.job.temporary_exit_trigger_file)) return {};
    wrapper_log("VM Temporary Exit File Detected.");
    GUEST_TRIGGER trigger = read_temporary_exit_trigger(poll.shared, poll.state.job);
    if (!trigger.message.empty()) {
        wrapper_log("VM Temporary Exit Message: %s.", as_one_line(trigger.message).c_str());
    }
    return end_of_trigger(EXIT_ID::temporary_exit_trigger, trigger);
}

MAYBE_END check_vm_gone(POLL& poll) {
    VM_CONTROL& vm = poll.vm;
    if (vm.facts().is_online) return {};
    if (MAYBE_END end = confirm_vm_state(poll)) return end;
    const VM_FACTS& found = vm.facts();
    if (found.is_online) return {};
    // Only this program's own exits save the VM, and none of them comes
    // back here.
    if (found.is_saved) return end_with(EXIT_ID::saved_elsewhere);
    if (vm.log_shows_host_out_of_memory()) return end_with(EXIT_ID::host_out_of_memory);
    if (found.is_crashed || poll.state.job.job_duration > poll.state.elapsed_time) {
        return end_with(EXIT_ID::premature_shutdown);
    }
    return end_with(EXIT_ID::vm_exited);
}

MAYBE_END check_guest_memory(POLL& poll) {
    if (poll.vm.facts().is_online && poll.vm.log_shows_guest_out_of_memory()) {
        return end_with(EXIT_ID::guest_out_of_memory);
    }
    return {};
}

// Pauses or resumes the VM as the client wants; each change of the
// client's wish is logged once. Refusals other than the session lock are
// tried again on the next poll.
MAYBE_END follow_suspension(POLL& poll) {
    VM_CONTROL& vm = poll.vm;
    bool suspended = poll.client.suspended;
    if (suspended != poll.state.client_suspended) {
        wrapper_log(suspended ? "Client suspend request detected; pausing the VM."
                              : "Client resume request detected; resuming the VM.");
        poll.state.client_suspended = suspended;
    }
    bool paused = vm.facts().is_paused;
    if (suspended) {
        if (!paused && vm.pause_vm() == vboxmanage::VBOX_E_INVALID_OBJECT_STATE) {
            return end_with(EXIT_ID::pause_refused);
        }
    } else if (paused && vm.resume_vm() == vboxmanage::VBOX_E_INVALID_OBJECT_STATE) {
        return end_with(EXIT_ID::resume_refused);
    }
    return {};
}

MAYBE_END measure_cpu_time(POLL& poll) {
    WRAPPER_STATE& state = poll.state;
    if (state.loop_count % CPU_TIME_POLLS != 0) return {};
    state.current_cpu_time = state.prior_cpu_time + poll.vm.vm_cpu_seconds();
    relay_trickle_files(poll.shared, poll.state.job);
    report_intermediate_uploads(poll.shared, poll.state.job);
    return {};
}

// Logs what the progress watch has to say of the file just read (`info`
// when it could be read).
void watch_progress(WRAPPER_STATE& state, const struct stat64* info) {
    PROGRESS_LOOK look = info ? PROGRESS_LOOK::of(*info) : PROGRESS_LOOK{};
    PROGRESS_NEWS news = state.progress_watch.see(look, state.elapsed_time);
    const char* name = state.job.fraction_done_filename.c_str();
    int seconds = truncated_int(state.progress_watch.quiet_seconds());
    switch (news) {
    case PROGRESS_NEWS::none: break;
    case PROGRESS_NEWS::quiet:
        wrapper_log("WARNING: No progress from the guest: the fraction done file '%s' has not changed for %d "
                    "seconds of VM running time.",
                    name, seconds);
        break;
    case PROGRESS_NEWS::missing:
        wrapper_log("WARNING: No progress from the guest: the fraction done file '%s' has been missing for %d "
                    "seconds of VM running time.",
                    name, seconds);
        break;
    case PROGRESS_NEWS::changed_again:
        wrapper_log("Progress from the guest again: the fraction done file '%s' changed after %d seconds of VM "
                    "running time without a change.",
                    name, seconds);
        break;
    }
}

MAYBE_END update_progress(POLL& poll) {
    WRAPPER_STATE& state = poll.state;
    const VBOX_JOB& job = poll.state.job;
    if (job.job_duration != 0) {
        state.job_fraction_done = state.elapsed_time / job.job_duration;
    } else if (!job.fraction_done_filename.empty()) {
        struct stat64 info;
        bool read = read_fraction_done(poll.shared, state.job_fraction_done, job, &info);
        if (!read) state.job_fraction_done = GUEST_FRACTION_UNREADABLE;
        watch_progress(state, read ? &info : nullptr);
    }
    if (state.job_fraction_done > 1) state.job_fraction_done = 1;
    return {};
}

MAYBE_END report_status(POLL& poll) {
    WRAPPER_STATE& state = poll.state;
    velix_report_status(state.current_cpu_time, state.last_checkpoint_cpu_time, state.job_fraction_done);
    if (state.elapsed_time - state.last_status_log_elapsed < STATUS_LOG_SECONDS) return {};
    state.last_status_log_elapsed = state.elapsed_time;
    if (poll.state.job.job_duration != 0) wrapper_log("Status Report: Job Duration: '%f'", poll.state.job.job_duration);
    if (state.elapsed_time != 0) wrapper_log("Status Report: Elapsed Time: '%f'", state.elapsed_time);
    wrapper_log("Status Report: CPU Time: '%f'", state.current_cpu_time);
    if (state.init_data.global_preferences.daily_xfer_limit_mb != 0) {
        wrapper_log("Status Report: Network Bytes Sent (Total): '%f'", state.vm_bytes_sent);
        wrapper_log("Status Report: Network Bytes Received (Total): '%f'", state.vm_bytes_received);
    }
    return {};
}

// When the runtime's checkpoint period has passed and so has the job's own
// interval (plus, for the first checkpoint of a run, the random offset):
// a snapshot, then the checkpoint file. A checkpoint whose file could not
// be written is not counted, and the next try waits a whole interval.
MAYBE_END take_checkpoint_if_due(POLL& poll) {
    WRAPPER_STATE& state = poll.state;
    if (!velix_checkpoint_due()) return {};
    double next_checkpoint = state.last_checkpoint_elapsed + state.vm_checkpoint_interval + state.checkpoint_offset;
    if (state.elapsed_time < next_checkpoint && !poll.state.job.disable_automatic_checkpoints) return {};
    if (state.elapsed_time < state.checkpoint_retry_elapsed) return {};
    if (state.checkpoint_offset > 0) state.checkpoint_offset = 0;
    int result = poll.vm.take_snapshot(state.elapsed_time);
    if (result != 0) return end_with(EXIT_ID::snapshot_failed, result);
    if (!count_checkpoint(state)) {
        state.checkpoint_retry_elapsed = state.elapsed_time + state.vm_checkpoint_interval;
        wrapper_log("Checkpoint not counted: its file could not be written; trying again in %d seconds.",
                    truncated_int(state.vm_checkpoint_interval));
    }
    return {};
}

MAYBE_END send_trickle_if_due(POLL& poll) {
    if (poll.state.trickle_period != 0) send_periodic_trickle(poll.state.elapsed_time, poll.state.trickle_period);
    return {};
}

MAYBE_END reread_preferences(POLL& poll) {
    WRAPPER_STATE& state = poll.state;
    if (!state.preferences_due) return {};
    state.preferences_due = false;
    wrapper_log("Preference change detected");
    velix_load_init_data();
    velix_copy_init_data(state.init_data);
    configure_vm(state, poll.vm);
    apply_throttles(state.init_data, poll.vm);
    double preference = state.init_data.checkpoint_period;
    double job_interval = poll.state.job.minimum_checkpoint_interval;
    state.vm_checkpoint_interval = job_interval > preference ? job_interval : preference;
    wrapper_log("Setting checkpoint interval to %d seconds. (Higher value of (Preference: %d seconds) or "
                "(Vbox_job.xml: %d seconds))",
                truncated_int(state.vm_checkpoint_interval), truncated_int(preference),
                truncated_int(job_interval));
    return {};
}

MAYBE_END check_job_duration(POLL& poll) {
    double duration = poll.state.job.job_duration;
    if (duration == 0 || !(poll.state.elapsed_time > duration)) return {};
    if (MAYBE_END end = confirm_vm_state(poll)) return end;
    if (poll.state.elapsed_time > duration) return end_with(EXIT_ID::job_duration_reached);
    return {};
}

MAYBE_END follow_network_access(POLL& poll) {
    VM_CONTROL& vm = poll.vm;
    if (!poll.state.job.enable_network) return {};
    bool network_suspended = poll.client.network_suspended;
    bool network_off = vm.facts().network_off;
    if (network_suspended && !network_off) {
        vm.set_network_enabled(false);
    } else if (!network_suspended && network_off) {
        vm.set_network_enabled(true);
    }
    return {};
}

// The VM's byte counters matter only to a volunteer with a daily transfer
// limit; they are read every 600th running poll.
MAYBE_END count_network_bytes(POLL& poll) {
    WRAPPER_STATE& state = poll.state;
    VM_CONTROL& vm = poll.vm;
    bool counted = state.init_data.global_preferences.daily_xfer_limit_mb != 0 && state.job.enable_network;
    if (!counted || vm.facts().is_paused) {
        return {};
    }
    state.net_poll_countdown -= 1;
    if (state.net_poll_countdown > 0) return {};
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
    return {};
}

// Repeated on every poll until the client has taken it.
MAYBE_END report_network_usage(POLL& poll) {
    if (poll.state.report_net_usage && report_vm_process(poll.state, poll.vm) == 0) {
        poll.state.report_net_usage = false;
    }
    return {};
}

// When a step of the poll runs: always, or only while the client lets the
// task run (not suspended).
enum class WHEN { always, running };

struct POLL_STEP {
    MAYBE_END (*run)(POLL&);
    WHEN when;
};

// One poll's steps in order. The ends they may find stand in priority
// order: the first step that finds one ends the poll, and the run. The
// VM's state is looked at in the first step; a step about to end the task
// on the state or the elapsed time asks again when that look did not ask
// VirtualBox (confirm_vm_state).
const POLL_STEP poll_steps[] = {
    {refresh_vm_state, WHEN::always},              // vbox_unreachable
    {write_graphics_status, WHEN::always},
    {check_client_quit, WHEN::always},             // quit (or the client gone)
    {check_client_abort, WHEN::always},            // abort
    {check_heartbeat_file, WHEN::always},          // heartbeat_failed
    {check_completion_trigger, WHEN::always},      // completion_trigger
    {check_temporary_exit_trigger, WHEN::always},  // temporary_exit_trigger
    {check_vm_gone, WHEN::always},                 // saved_elsewhere, host_out_of_memory,
                                                   // premature_shutdown, vm_exited
    {check_guest_memory, WHEN::always},            // guest_out_of_memory
    {follow_suspension, WHEN::always},             // pause_refused, resume_refused
    {measure_cpu_time, WHEN::running},
    {update_progress, WHEN::running},
    {report_status, WHEN::running},
    {take_checkpoint_if_due, WHEN::running},       // snapshot_failed
    {send_trickle_if_due, WHEN::running},
    {reread_preferences, WHEN::running},
    {check_job_duration, WHEN::running},           // job_duration_reached
    {follow_network_access, WHEN::always},
    {count_network_bytes, WHEN::always},
    {report_network_usage, WHEN::always},
};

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

MAYBE_END run_poll(WRAPPER_STATE& state, VM_CONTROL& vm) {
    double poll_start = state.env->now();
    state.loop_count++;
    const CLIENT_REQUESTS client = read_client_requests();
    // A reread waits for a poll on which the task runs.
    if (client.reread_app_info) state.preferences_due = true;
    const SHARED_VIEW shared;
    POLL poll{state, vm, client, shared, vm.facts().state_answers};
    for (const POLL_STEP& step : poll_steps) {
        if (step.when == WHEN::running && client.suspended) continue;
        if (MAYBE_END end = step.run(poll)) return end;
    }
    double poll_seconds = pace_poll(state, poll_start);
    if (!client.suspended && !vm.facts().is_paused) state.elapsed_time += poll_seconds;
    return {};
}

void run_monitoring_loop(WRAPPER_STATE& state, VM_CONTROL& vm) {
    for (;;) {
        if (MAYBE_END end = run_poll(state, vm)) take_exit(state, vm, *end);
    }
}
