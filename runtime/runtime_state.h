// Process-wide state of the client runtime, shared by its start-up, timer
// worker, application interface, finish, trickle and graphics code.
//
// Threads: the main thread (application code and the SIGALRM handler
// on_timer_signal) and the timer worker. Values that both touch are
// atomics; the channel pointer, the options copy and the init data record
// are set during start-up before the worker exists. runtime_init_data is
// touched by the main thread only (the worker reads the mirrors below).
// status_lock orders the handling of a control message against the
// deferred suspend at the end of a critical section, and guards the
// graphics texts.
#pragma once

#include <atomic>
#include <mutex>

#include "initdata/app_init_data.h"
#include "runtime/control_message.h"
#include "runtime/shm_channel.h"
#include "runtime/velix_api.h"
#include "support/file_util.h"

extern RUNTIME_OPTIONS runtime_options;
extern std::atomic<bool> standalone_mode;
// The client's segment, or null in standalone mode (no channel traffic).
extern SHM_AREA* client_channels;
extern FILE_LOCK slot_lock;
extern APP_INIT_DATA runtime_init_data;
extern std::mutex status_lock;

// Init data values the timer worker needs, refreshed by velix_load_init_data.
extern std::atomic<int> init_client_pid;
extern std::atomic<double> init_fraction_done_start;
extern std::atomic<double> init_fraction_done_end;

// Timer worker counters (ticks of 0.1 s; counted ten at a time, once a
// second, without act_on_control).
extern std::atomic<int> tick_count;
extern std::atomic<int> running_tick_count;
extern std::atomic<int> heartbeat_deadline;

// CPU time and checkpoints (seconds).
extern std::atomic<double> initial_cpu_time;
extern std::atomic<double> last_cpu_time;
extern std::atomic<double> checkpoint_cpu_time;
extern std::atomic<int> seconds_to_checkpoint;
extern std::atomic<int> min_checkpoint_period;
extern std::atomic<bool> checkpoint_ready;
extern std::atomic<int> critical_depth;
extern std::atomic<bool> suspend_pending;

// Finish: `finishing` lets the worker send a last report, then it idles.
extern std::atomic<bool> finishing;
extern std::atomic<bool> timer_idle;

// Reported values.
extern std::atomic<double> fraction_done;  // negative: none set
extern std::atomic<int> want_network;
extern std::atomic<int> have_network;
extern std::atomic<double> bytes_sent;
extern std::atomic<double> bytes_received;
extern std::atomic<void (*)()> timer_callback;

// Graphics addresses for the client (texts guarded by status_lock).
extern char web_graphics_url[256];
extern char remote_desktop_addr[256];
extern std::atomic<bool> graphics_url_pending;
extern std::atomic<bool> desktop_addr_pending;

// User plus system CPU seconds of the whole process, as last sampled by
// worker_cpu_seconds.
extern std::atomic<double> sampled_cpu_seconds;

// Trickle and upload work of the timer worker, provided by the trickle
// code. Both run in the timer worker thread and only while the channels
// are attached (client_channels not null).
// With the heartbeat read: takes and handles a trickle_in message when one
// is wanted.
void trickle_poll_each_tick();
// Once a second: sends the trickle_out notice that is owed, if any.
void trickle_poll_each_second();

// Ticks without a heartbeat after which the client counts as gone.
constexpr int heartbeat_grace_ticks = 300;
// The exit status of a task that the client aborted.
constexpr int abort_exit_status = 194;

// Internal operations shared by the runtime's files.
int start_timer_thread();  // 0 or the pthread error number
// Makes a worker that counts seconds look at once at what changed
// (`finishing`).
void wake_timer_worker();
// Called once timer_idle is set, from any thread: waits (at most two
// seconds) for ticks the worker is running to end. Returns at once in the
// worker itself.
void wait_for_worker_ticks();
// Fork mode: returns in the forked worker only (its start-up result), or
// with an error; the parent process watches the worker until it ends.
int run_fork_mode(const RUNTIME_OPTIONS& options);
void on_timer_signal(int signal_number);
void read_heartbeat_channel();
// tick_count, plus the ticks since the worker's last wake when it wakes
// once a second.
int current_tick();
bool client_gone();
void hold_while_suspended(bool wait);
int checkpoint_interval();  // seconds
double worker_cpu_seconds();
// False when status_out was still full (the report is dropped).
bool send_periodic_status(double cpu_seconds, double checkpoint_cpu_seconds);
// Releases the slot lock, ends descendants if asked, flushes and exits.
[[noreturn]] void runtime_exit(int status);
