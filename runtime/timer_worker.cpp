#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/control_message.h"
#include "runtime/runtime_state.h"
#include "support/proc_util.h"
#include "support/str_util.h"
#include "support/xml_parser.h"

namespace {

const size_t worker_stack_size = 32768;
const double tick_seconds = 0.1;
const int ticks_per_second = 10;
const int client_probe_ticks = 100;
const int keep_running = control_keep_running;

// Without act_on_control, the main program's call of
// velix_take_client_messages, once a poll, counts the seconds as well, so
// that the worker does not add a wake-up of its own to each second: while
// the calls keep coming it wakes only every few seconds. When they stop
// (the program runs a long command) it counts the seconds itself again,
// once a second.
const double worker_backstop_seconds = 5;
const double program_quiet_seconds = 2;
// Seconds counted at once after a gap, at most: enough for the worker's
// late wake after the program's calls stop. A longer gap (a stalled host)
// counts one second and starts the count again from now instead of
// catching up.
const int catch_up_seconds = 6;

// One taker of the client's messages at a time (worker or main thread).
std::mutex message_lock;
// One counter of seconds at a time; the worker waits on `second_wake`,
// which is never destroyed: exit() would wait for the worker waiting on it.
std::mutex second_lock;
std::condition_variable& second_wake = *new std::condition_variable;
// Under second_lock: whether a worker counts seconds at all, and the
// monotonic time counted up to.
bool seconds_counted = false;
double last_second = 0;
std::atomic<double> program_call_time{-1e9};
// Set while the worker runs ticks, so that an exit from another thread can
// wait for them to end before the process's globals are destroyed under
// them (a status file being recorded, say).
std::atomic<bool> worker_ticking{false};
thread_local bool on_worker_thread = false;
const double tick_end_wait_seconds = 2;

// Monotonic time of the last once-a-second count; 0 while the worker ticks
// every 0.1 s (or has not counted yet).
std::atomic<double> second_wake_time{0};

// The number right after `tag`, if there is a finite one.
void read_number_after(const char* message, const char* tag, std::atomic<double>& out) {
    const char* p = strstr(message, tag);
    if (!p) return;
    const char* start = p + strlen(tag);
    char* end = nullptr;
    errno = 0;
    double value = strtod(start, &end);
    if (end == start || errno != 0 || !is_finite_number(value)) return;
    out = value;
}

// Graphics addresses wait until the client has taken the previous message.
void send_graphics_addresses() {
    if (!client_channels) return;
    std::lock_guard<std::mutex> guard(status_lock);
    SHM_CHANNEL& channel = client_channels->graphics_out;
    char message[SHM_CHANNEL_SIZE];
    if (graphics_url_pending && !channel.has_message()) {
        snprintf(message, sizeof(message), "<web_graphics_url>%s</web_graphics_url>", web_graphics_url);
        channel.send(message);
        graphics_url_pending = false;
    }
    if (desktop_addr_pending && !channel.has_message()) {
        snprintf(message, sizeof(message), "<remote_desktop_addr>%s</remote_desktop_addr>", remote_desktop_addr);
        channel.send(message);
        desktop_addr_pending = false;
    }
}

// Whether the report went out (not when the client has yet to take the last).
bool report_from_worker() {
    last_cpu_time = worker_cpu_seconds() + initial_cpu_time;
    return send_periodic_status(last_cpu_time, checkpoint_cpu_time);
}

// Takes what the client has sent on heartbeat_in, trickle_in and
// control_in; both threads may call it. Returns keep_running, or the
// status the process must exit with.
int take_messages() {
    if (!client_channels) return keep_running;
    std::lock_guard<std::mutex> taking(message_lock);
    if (runtime_options.watch_heartbeat) read_heartbeat_channel();
    trickle_poll_each_tick();
    char message[SHM_TEXT_SIZE];
    if (!runtime_options.accept_control || !client_channels->control_in.receive(message)) return keep_running;
    std::lock_guard<std::mutex> guard(status_lock);
    return handle_control_message(message);
}

// `ticks` ticks of 0.1 s (1, or 10 at once when seconds are counted), in
// which the client's messages are taken once. Returns
// keep_running, or the status the process must exit with.
int timer_ticks(int ticks) {
    if (timer_idle) return keep_running;
    if (finishing) {
        // The last report, with the whole fraction done, is tried again at
        // each wake of the finish's pause while the client has yet to take
        // the one before it, so that it is not lost to a full channel.
        if (!runtime_options.report_status || report_from_worker()) timer_idle = true;
        return keep_running;
    }
    int tick = tick_count += ticks;
    if (!velix_status.suspended) running_tick_count += ticks;

    int exit_status = take_messages();
    if (exit_status != keep_running) return exit_status;
    if (tick % ticks_per_second != 0) return keep_running;

    if (!checkpoint_ready && --seconds_to_checkpoint <= 0) checkpoint_ready = true;
    if (runtime_options.watch_heartbeat && client_gone()) {
        runtime_log("timer handler: client dead, exiting\n");
        if (runtime_options.act_on_control && critical_depth == 0) return 0;
        velix_status.no_heartbeat = 1;
    }
    if (runtime_options.report_status && !velix_status.suspended) report_from_worker();
    if (client_channels) trickle_poll_each_second();
    if (void (*callback)() = timer_callback.load()) callback();
    send_graphics_addresses();
    return keep_running;
}

// timer_ticks(ticks) in the worker: not begun once the runtime exits
// (timer_idle, checked after worker_ticking is set).
int worker_ticks(int ticks) {
    worker_ticking = true;
    int exit_status = timer_ticks(ticks);
    worker_ticking = false;
    return exit_status;
}

// Counts the whole seconds since the last count (one for anything from half
// a second on), ten ticks each; with second_lock held. Returns
// keep_running, or the status the process must exit with.
int count_due_seconds(bool& counted, int (*tick)(int)) {
    double now = monotonic_seconds();
    double whole = std::floor(now - last_second + 0.5);
    counted = whole >= 1;
    if (!counted) return keep_running;
    bool stalled = whole > catch_up_seconds;
    last_second = stalled ? now : last_second + whole;
    second_wake_time = now;
    int seconds = stalled ? 1 : static_cast<int>(whole);
    int exit_status = keep_running;
    for (int i = 0; i < seconds && exit_status == keep_running; i++) exit_status = tick(ticks_per_second);
    return exit_status;
}

// The worker's seconds: each one while the program does not count them,
// else a look every few seconds.
int count_seconds_in_worker() {
    std::unique_lock<std::mutex> lock(second_lock);
    seconds_counted = true;
    last_second = monotonic_seconds();
    int exit_status = keep_running;
    while (exit_status == keep_running) {
        double now = monotonic_seconds();
        bool program_counts = now - program_call_time < program_quiet_seconds && !finishing;
        double wait = last_second + (program_counts ? worker_backstop_seconds : 1) - now;
        if (wait > 0) second_wake.wait_for(lock, std::chrono::duration<double>(wait));
        bool counted;
        exit_status = count_due_seconds(counted, worker_ticks);
    }
    return exit_status;
}

// An exit the runtime decides on (quit, abort, lost client) is carried out
// here, in the worker: exit handlers cannot run safely inside the main
// thread's SIGALRM handler, which may have interrupted any library call.
//
// A runtime that acts on control messages itself ticks every 0.1 s, so a
// request is carried out within a tick. Otherwise nothing the worker does
// between seconds is seen before the main program reads the status, which
// takes the messages itself first (velix_take_client_messages): the worker
// then counts ten ticks a second, and leaves the counting to that call
// while the program makes it, since on hosts where a thread's wake-up is
// dear, ten of them a second cost more than the rest of the program's
// monitoring together, and even one a second costs a good part of it.
void* timer_worker_loop(void*) {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    on_worker_thread = true;
    int exit_status = keep_running;
    if (runtime_options.act_on_control) {
        while (exit_status == keep_running) {
            sleep_seconds(tick_seconds);
            exit_status = worker_ticks(1);
        }
    } else {
        exit_status = count_seconds_in_worker();
    }
    runtime_exit(exit_status);
}

}  // namespace

void read_heartbeat_channel() {
    char message[SHM_TEXT_SIZE];
    if (!client_channels->heartbeat_in.receive(message)) return;
    velix_status.network_suspended = 0;
    if (strstr(message, "<heartbeat/>")) heartbeat_deadline = current_tick() + heartbeat_grace_ticks;
    read_number_after(message, "<wss>", velix_status.wss);
    read_number_after(message, "<max_wss>", velix_status.max_wss);
    bool suspended = false;
    if (bool_element_in_buffer(message, "suspend_network", suspended)) velix_status.network_suspended = suspended;
}

int current_tick() {
    int tick = tick_count;
    double wake = second_wake_time;
    if (wake <= 0) return tick;
    double since = (monotonic_seconds() - wake) / tick_seconds;
    return tick + static_cast<int>(std::min(std::max(since, 0.0), ticks_per_second - 1.0));
}

void velix_take_client_messages() {
    if (runtime_options.act_on_control) return;
    program_call_time = monotonic_seconds();
    bool counted = false;
    int exit_status = keep_running;
    {
        std::lock_guard<std::mutex> guard(second_lock);
        if (seconds_counted) exit_status = count_due_seconds(counted, timer_ticks);
    }
    if (exit_status != keep_running) runtime_exit(exit_status);
    if (!counted) take_messages();
}

void wait_for_worker_ticks() {
    if (on_worker_thread) return;
    double end = monotonic_seconds() + tick_end_wait_seconds;
    while (worker_ticking && monotonic_seconds() < end) sleep_seconds(0.001);
}

void wake_timer_worker() {
    // Taking the lock orders the caller's change before the worker's next
    // look, so that the wake is not lost between that look and its wait.
    second_lock.lock();
    second_lock.unlock();
    second_wake.notify_all();
}

bool client_gone() {
    int client_pid = init_client_pid;
    if (client_pid != 0) {
        if (tick_count % client_probe_ticks != 0) return false;
        if (kill(client_pid, 0) == -1 && errno == ESRCH) {
            runtime_log("VELIX client no longer exists - exiting\n");
            return true;
        }
        return false;
    }
    if (tick_count > heartbeat_deadline) {
        runtime_log("No heartbeat from client for 30 sec - exiting\n");
        return true;
    }
    return false;
}

int start_timer_thread() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, worker_stack_size);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The worker starts with SIGALRM blocked, so the interval timer's signal
    // always goes to the main thread.
    sigset_t alarm, previous;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &previous);
    pthread_t thread;
    int result = pthread_create(&thread, &attributes, timer_worker_loop, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    return result;
}
