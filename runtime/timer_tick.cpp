// The timer worker's ticks (timer_tick.h): the client's messages taken at
// each tick, the work of each whole second, and the count of due seconds.
// Nothing here keeps a clock or sleeps, so tests drive it with plain values;
// timer_worker.cpp decides when it runs.
#include "runtime/timer_tick.h"

#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/runtime_state.h"
#include "support/str_util.h"
#include "support/xml_parser.h"

namespace {

const int client_probe_ticks = 100;
const int keep_running = control_keep_running;

// Seconds counted at once after a gap, at most: enough for the worker's
// late wake after the program's calls stop. A longer gap (a stalled host)
// counts one second and starts the count again from now instead of
// catching up.
const int catch_up_seconds = 6;

// One taker of the client's messages at a time (worker or main thread).
std::mutex message_lock;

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
bool report_status_now(CPU_SECONDS cpu_seconds) {
    last_cpu_time = cpu_seconds() + initial_cpu_time;
    return send_periodic_status(last_cpu_time, checkpoint_cpu_time);
}

}  // namespace

void read_heartbeat_channel_at(int tick) {
    char message[SHM_TEXT_SIZE];
    if (!client_channels->heartbeat_in.receive(message)) return;
    velix_status.network_suspended = 0;
    if (strstr(message, "<heartbeat/>")) heartbeat_deadline = tick + heartbeat_grace_ticks;
    read_number_after(message, "<wss>", velix_status.wss);
    read_number_after(message, "<max_wss>", velix_status.max_wss);
    bool suspended = false;
    if (bool_element_in_buffer(message, "suspend_network", suspended)) velix_status.network_suspended = suspended;
}

int take_client_messages(int tick) {
    if (!client_channels) return keep_running;
    std::lock_guard<std::mutex> taking(message_lock);
    if (runtime_options.watch_heartbeat) read_heartbeat_channel_at(tick);
    trickle_poll_each_tick();
    char message[SHM_TEXT_SIZE];
    if (!runtime_options.accept_control || !client_channels->control_in.receive(message)) return keep_running;
    std::lock_guard<std::mutex> guard(status_lock);
    return handle_control_message(message);
}

int run_timer_ticks(int ticks, CPU_SECONDS cpu_seconds) {
    if (timer_idle) return keep_running;
    if (finishing) {
        // The last report, with the whole fraction done, is tried again at
        // each wake of the finish's pause while the client has yet to take
        // the one before it, so that it is not lost to a full channel.
        if (!runtime_options.report_status || report_status_now(cpu_seconds)) timer_idle = true;
        return keep_running;
    }
    int tick = tick_count += ticks;
    if (!velix_status.suspended) running_tick_count += ticks;

    int exit_status = take_client_messages(tick);
    if (exit_status != keep_running) return exit_status;
    if (tick % ticks_per_second != 0) return keep_running;

    if (!checkpoint_ready && --seconds_to_checkpoint <= 0) checkpoint_ready = true;
    if (runtime_options.watch_heartbeat && client_gone()) {
        runtime_log("timer handler: client dead, exiting\n");
        if (runtime_options.act_on_control && critical_depth == 0) return 0;
        velix_status.no_heartbeat = 1;
    }
    if (runtime_options.report_status && !velix_status.suspended) report_status_now(cpu_seconds);
    if (client_channels) trickle_poll_each_second();
    if (void (*callback)() = timer_callback.load()) callback();
    send_graphics_addresses();
    return keep_running;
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

DUE_SECONDS due_seconds(double now, double counted_to) {
    DUE_SECONDS due;
    double whole = std::floor(now - counted_to + 0.5);
    due.counted_to = counted_to;
    if (!(whole >= 1)) return due;
    if (whole > catch_up_seconds) {
        due.seconds = 1;
        due.counted_to = now;
        return due;
    }
    due.seconds = static_cast<int>(whole);
    due.counted_to = counted_to + whole;
    return due;
}
