// The application's calls on the runtime's shared state: checkpoints and
// critical sections, the fraction done, the CPU time, the network and byte
// counts, the timer callback and the graphics addresses. Each call only
// reads or sets values that the timer worker reports and acts on, except
// that leaving the last critical section (velix_leave_critical, or
// velix_checkpoint_done for a checkpoint's) carries out the quit, abort or
// lost client that waited for it, and so may end the process.
#include <climits>
#include <cmath>
#include <mutex>

#include "runtime/runtime_state.h"
#include "runtime/timer_tick.h"
#include "support/proc_util.h"
#include "support/str_util.h"

namespace {

const int default_checkpoint_period = 300;

// The critical section a due checkpoint holds, from the first time
// velix_checkpoint_due says yes until velix_checkpoint_done. Asking again
// meanwhile does not deepen it: a program that asks every second but
// checkpoints less often must still get back to depth 0, or quit, abort,
// a lost client and a suspend would wait for ever. Main thread only.
bool checkpoint_section_held = false;

// The period is outside input: a value beyond the int range must not
// overflow the conversion.
int truncated_period(double seconds) {
    if (!(seconds > INT_MIN)) return std::isnan(seconds) ? 0 : INT_MIN;
    if (seconds >= INT_MAX) return INT_MAX;
    return static_cast<int>(seconds);
}

}  // namespace

int checkpoint_interval() {
    int period = truncated_period(runtime_init_data.checkpoint_period);
    if (period < min_checkpoint_period) period = min_checkpoint_period;
    return period == 0 ? default_checkpoint_period : period;
}

int velix_checkpoint_due() {
    if (!checkpoint_ready) return 0;
    if (!checkpoint_section_held) {
        checkpoint_section_held = true;
        ++critical_depth;
    }
    return 1;
}

int velix_checkpoint_done() {
    last_cpu_time = worker_cpu_seconds() + runtime_init_data.wu_cpu_time;
    checkpoint_cpu_time = last_cpu_time.load();
    seconds_to_checkpoint = checkpoint_interval();
    if (checkpoint_section_held) {
        checkpoint_section_held = false;
        velix_leave_critical();
    }
    checkpoint_ready = false;
    return 0;
}

void velix_enter_critical() {
    ++critical_depth;
}

void velix_leave_critical() {
    if (--critical_depth < 0) critical_depth = 0;
    if (critical_depth != 0 || !runtime_options.act_on_control) return;
    if (velix_status.no_heartbeat) runtime_exit(0);
    if (velix_status.quit_request) runtime_exit(0);
    if (velix_status.abort_request) runtime_exit(abort_exit_status);
    std::unique_lock<std::mutex> guard(status_lock);
    if (suspend_pending) {
        suspend_pending = false;
        velix_status.suspended = 1;
        guard.unlock();
        hold_while_suspended(true);
    }
}

int velix_set_min_checkpoint_period(int seconds) {
    min_checkpoint_period = seconds;
    if (seconds > seconds_to_checkpoint) seconds_to_checkpoint = seconds;
    return 0;
}

int velix_set_fraction_done(double fraction) {
    fraction_done = fraction;
    return 0;
}

double velix_get_fraction_done() {
    return fraction_done;
}

double velix_elapsed_seconds() {
    return running_tick_count * tick_seconds;
}

int velix_get_status(VELIX_STATUS& out) {
    out = velix_status.snapshot();
    return 0;
}

void velix_set_bytes_transferred(double sent, double received) {
    bytes_sent = sent;
    bytes_received = received;
}

int velix_is_standalone() {
    return standalone_mode ? 1 : 0;
}

int velix_last_cpu_time(double& seconds) {
    seconds = last_cpu_time;
    return 0;
}

void velix_want_network() {
    want_network = 1;
    have_network = 0;
}

int velix_network_poll() {
    return have_network == 0 ? 1 : 0;
}

void velix_network_finished() {
    want_network = 0;
}

void velix_set_timer_callback(void (*callback)()) {
    timer_callback = callback;
}

void velix_set_web_graphics_url(const char* url) {
    if (standalone_mode) return;
    std::lock_guard<std::mutex> guard(status_lock);
    copy_bounded(web_graphics_url, url, sizeof(web_graphics_url));
    graphics_url_pending = true;
}

void velix_set_remote_desktop_addr(const char* address) {
    if (standalone_mode) return;
    std::lock_guard<std::mutex> guard(status_lock);
    copy_bounded(remote_desktop_addr, address, sizeof(remote_desktop_addr));
    desktop_addr_pending = true;
}
