// The timer worker's loop: when ticks run. A runtime that acts on control
// ticks every 0.1 s in its own thread; otherwise whole seconds are counted,
// by the program's velix_take_client_messages while it calls, else by the
// worker. The loop alone reads the clock and waits (the ticks are in
// timer_tick.cpp), and it carries out in the worker the exits the ticks
// decide on.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "runtime/runtime_state.h"
#include "runtime/timer_tick.h"
#include "support/proc_util.h"

namespace {

const size_t worker_stack_size = 32768;
const int keep_running = control_keep_running;

// Without act_on_control, the main program's call of
// velix_take_client_messages, once a poll, counts the seconds as well, so
// that the worker does not add a wake-up of its own to each second: while
// the calls keep coming it wakes only every few seconds. When they stop
// (the program runs a long command) it counts the seconds itself again,
// once a second.
const double worker_backstop_seconds = 5;
const double program_quiet_seconds = 2;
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

// run_timer_ticks in the worker: not begun once the runtime exits
// (timer_idle, checked after worker_ticking is set).
int worker_ticks(int ticks) {
    worker_ticking = true;
    int exit_status = run_timer_ticks(ticks, worker_cpu_seconds);
    worker_ticking = false;
    return exit_status;
}

// run_timer_ticks in the program's velix_take_client_messages.
int program_ticks(int ticks) {
    return run_timer_ticks(ticks, worker_cpu_seconds);
}

// Runs the ticks of the whole seconds due since the last count
// (due_seconds); with second_lock held. Returns keep_running, or the
// status the process must exit with.
int count_due_seconds(bool& counted, int (*tick)(int)) {
    double now = monotonic_seconds();
    DUE_SECONDS due = due_seconds(now, last_second);
    counted = due.seconds > 0;
    if (!counted) return keep_running;
    last_second = due.counted_to;
    second_wake_time = now;
    int exit_status = keep_running;
    for (int i = 0; i < due.seconds && exit_status == keep_running; i++) {
        exit_status = tick(ticks_per_second);
    }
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
    read_heartbeat_channel_at(current_tick());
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
        if (seconds_counted) exit_status = count_due_seconds(counted, program_ticks);
    }
    if (exit_status != keep_running) runtime_exit(exit_status);
    if (!counted) take_client_messages(current_tick());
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
