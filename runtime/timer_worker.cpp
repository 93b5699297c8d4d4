#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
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

// One taker of the client's messages at a time (worker or main thread).
std::mutex message_lock;
// Monotonic time of the last once-a-second wake; 0 while the worker ticks
// every 0.1 s (or has not woken yet).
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

}  // namespace

int handle_control_message(const char* message) {
    bool act = runtime_options.act_on_control != 0;
    CONTROL_ITEMS items = parse_control_message(message);
    if (items.suspend) {
        if (!act) {
            velix_status.suspended = 1;
        } else if (critical_depth > 0) {
            suspend_pending = true;
        } else {
            velix_status.suspended = 1;
            suspend_pending = false;
            hold_while_suspended(false);
        }
    }
    if (items.resume) {
        if (act) {
            if (velix_status.suspended && runtime_options.control_descendants) {
                stop_or_continue_descendants(true);
            } else if (!velix_status.suspended) {
                suspend_pending = false;
            }
        }
        velix_status.suspended = 0;
    }
    if (velix_status.quit_request || items.quit) {
        velix_status.quit_request = 1;
        if (critical_depth == 0 && act) return 0;
    }
    if (velix_status.abort_request || items.abort) {
        velix_status.abort_request = 1;
        if (critical_depth == 0 && act) return abort_exit_status;
    }
    if (items.reread_app_info) velix_status.reread_app_info = 1;
    if (items.network_available) have_network = 1;
    return keep_running;
}

namespace {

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

// `ticks` ticks of 0.1 s (1, or 10 at once when the worker wakes once a
// second), in which the client's messages are taken once. Returns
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

// Sleeps to the next whole second of the worker's schedule and records the
// wake. A wake more than a second late (a stalled host) starts the
// schedule again from now instead of catching up.
void wait_for_next_second(double& due) {
    sleep_until_monotonic(due);
    double now = monotonic_seconds();
    second_wake_time = now;
    due += 1;
    if (due <= now) due = now + 1;
}

// An exit the runtime decides on (quit, abort, lost client) is carried out
// here, in the worker: exit handlers cannot run safely inside the main
// thread's SIGALRM handler, which may have interrupted any library call.
//
// A runtime that acts on control messages itself ticks every 0.1 s, so a
// request is carried out within a tick. Otherwise nothing the worker does
// between seconds is seen before the main program reads the status, which
// takes the messages itself first (velix_take_client_messages): the worker
// then wakes once a second and counts ten ticks, since on hosts where a
// thread's wake-up is dear, ten of them a second cost more than the rest
// of the program's monitoring together.
void* timer_worker_loop(void*) {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    bool each_tick = runtime_options.act_on_control != 0;
    double due = monotonic_seconds() + 1;
    int exit_status;
    do {
        if (each_tick) {
            sleep_seconds(tick_seconds);
            exit_status = timer_ticks(1);
        } else {
            wait_for_next_second(due);
            exit_status = timer_ticks(ticks_per_second);
        }
    } while (exit_status == keep_running);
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
    if (!runtime_options.act_on_control) take_messages();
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
