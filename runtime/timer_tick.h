// The timer worker's passive core: what its ticks of 0.1 s do, and how many
// whole seconds of them are due. It keeps no clock and never sleeps: the
// ticks that passed and the reader of the process's CPU time come in from
// the caller
// (the worker's loop in timer_worker.cpp, or the program's
// velix_take_client_messages), which alone decides when ticks run.
//
// A tick takes what the client sent (heartbeat, trickle and control
// messages). Each whole second (tick_count a multiple of ticks_per_second)
// it also counts down to the next checkpoint, looks for a lost client,
// reports the status, sends the trickle notices owed and the graphics
// addresses, and calls the program's timer callback. Once the runtime
// finishes, it only sends the last report, then idles (timer_idle).
//
// Threads: ticks run one call at a time, on the worker or on the main
// thread (the callers serialise them); the client's messages are taken by
// one thread at a time.
#pragma once

constexpr double tick_seconds = 0.1;
constexpr int ticks_per_second = 10;

// The process's CPU time now, in seconds.
using CPU_SECONDS = double (*)();

// Runs `ticks` ticks at once (1, or ticks_per_second when seconds are
// counted), in which the client's messages are taken once; `cpu_seconds`
// is asked only when a status report goes out, which adds it to the task's
// initial CPU time. Returns control_keep_running, or the status the
// process must exit with (the caller exits).
int run_timer_ticks(int ticks, CPU_SECONDS cpu_seconds);

// Takes what the client has sent on heartbeat_in, trickle_in and
// control_in, a heartbeat giving the client heartbeat_grace_ticks from
// `tick`. Returns control_keep_running, or the exit status.
int take_client_messages(int tick);
// The heartbeat_in part of take_client_messages.
void read_heartbeat_channel_at(int tick);

// Whole seconds of ticks due, when the worker counts seconds.
struct DUE_SECONDS {
    int seconds = 0;        // to run now, ticks_per_second ticks each
    double counted_to = 0;  // monotonic seconds the count then reaches
};
// The seconds due at `now` once the count has reached `counted_to`
// (monotonic seconds): each whole second since, one for anything from half
// a second on. After a longer gap than the catch-up covers (a stalled
// host), one, and the count starts again from `now`.
DUE_SECONDS due_seconds(double now, double counted_to);
