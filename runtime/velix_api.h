// The application interface of the client runtime: start-up, status
// records and reports, checkpoints and critical sections, and the ends of
// the process. Call from the main thread, velix_init_* first; the runtime
// keeps process-wide state and one timer worker thread.
#pragma once

#include <atomic>

#include "initdata/app_init_data.h"
#include "runtime/diagnostics.h"

// Start-up flags, 0 = off.
struct RUNTIME_OPTIONS {
    int spare_flag = 0;           // carried, never consulted
    int primary_process = 0;      // holds the slot lock; writes velix_finish_called
    int watch_heartbeat = 0;      // exits (or flags no_heartbeat) when the client is gone
    int accept_control = 0;       // reads control_in
    int report_status = 0;        // the worker sends a status report every second
    int act_on_control = 0;       // the runtime itself suspends, quits, aborts
    int fork_worker = 0;          // a parent process watches a forked worker
    int control_descendants = 0;  // stops, continues and ends descendant processes
};

// The client's requests and reports as the application sees them.
struct VELIX_STATUS {
    int no_heartbeat = 0;
    int suspended = 0;
    int quit_request = 0;
    int reread_app_info = 0;
    int abort_request = 0;
    double wss = 0;
    double max_wss = 0;
    int network_suspended = 0;
};

// The runtime's live status record: the fields of VELIX_STATUS, written by
// the timer worker and read by the main program directly (the main program
// may clear reread_app_info), e.g. `if (velix_status.quit_request) ...`.
struct LIVE_VELIX_STATUS {
    std::atomic<int> no_heartbeat{0};
    std::atomic<int> suspended{0};
    std::atomic<int> quit_request{0};
    std::atomic<int> reread_app_info{0};
    std::atomic<int> abort_request{0};
    std::atomic<double> wss{0};
    std::atomic<double> max_wss{0};
    std::atomic<int> network_suspended{0};

    VELIX_STATUS snapshot() const;
};
extern LIVE_VELIX_STATUS velix_status;

// Start-up. 0, or an error code (diagnostics, thread, signal or timer
// set-up). A lock held by another instance ends the process with a
// temporary exit; a missing client gives standalone mode, not an error.
int velix_init_with_options(const RUNTIME_OPTIONS& options);
int velix_init_default();  // primary, heartbeat, control, status, act_on_control
int velix_init_forking();  // as default plus fork_worker
// (Re)reads init_data.xml into the runtime's record; does not re-attach.
// 0, E_FILE_OPEN, or the parse error.
int velix_load_init_data();
int velix_copy_init_data(APP_INIT_DATA& out);  // always 0
int velix_copy_init_data(APP_INIT_DATA* out);  // always 0

// Checkpoints and critical sections.
// 1 while a checkpoint is due, else 0. The first 1 enters a critical
// section, which velix_checkpoint_done leaves; asking again meanwhile
// enters no further one.
int velix_checkpoint_due();
int velix_checkpoint_done();  // restarts the countdown
void velix_enter_critical();
void velix_leave_critical();
int velix_set_min_checkpoint_period(int seconds);

// Status. The reports return 0, or E_SYS_WRITE while the client has not
// taken the previous one; nothing is sent (0) in standalone mode.
int velix_report_status_full(double cpu_seconds, double checkpoint_cpu_seconds, double fraction_done,
                             int other_pid, double bytes_sent, double bytes_received);
int velix_report_status(double cpu_seconds, double checkpoint_cpu_seconds, double fraction_done);
int velix_set_fraction_done(double fraction);
double velix_get_fraction_done();
double velix_elapsed_seconds();  // unsuspended run time of this process
int velix_get_status(VELIX_STATUS& out);
// Takes the client's pending heartbeat, trickle and control messages now,
// so that velix_status is up to date when the program reads it, and counts
// the worker's seconds (in the calling thread) when one has passed. Without
// act_on_control the timer worker takes them only once a second, and only
// every few seconds while the program calls this; with it, the worker
// takes them every tick and this does nothing.
void velix_take_client_messages();
void velix_set_bytes_transferred(double bytes_sent, double bytes_received);
int velix_is_standalone();
int velix_last_cpu_time(double& seconds);
void velix_want_network();
int velix_network_poll();  // 1 while network access is not yet available
void velix_network_finished();
// Called by the timer worker thread once a second.
void velix_set_timer_callback(void (*callback)());
// Passed to the client by the timer worker (cut to 255 characters); the
// URL goes first. Ignored in standalone mode.
void velix_set_web_graphics_url(const char* url);
void velix_set_remote_desktop_addr(const char* address);

// Ends of the process. Finish writes velix_finish_called (primary process
// only) and exits with `status` about 2 s after the call. A temporary exit
// writes velix_temporary_exit and exits with 0, or returns E_FILE_OPEN if
// the marker cannot be written in three tries a second apart (the process
// then goes on). A null message or reason means none; a message or reason
// is written as one line (line ends at its end dropped, those inside
// replaced by a space). Each marker is replaced in one step, so the client
// reads all of it or nothing; a marker that cannot be written is logged (a
// finish still exits).
[[noreturn]] void velix_finish(int status);
[[noreturn]] void velix_finish_with_message(int status, const char* message, bool notice);
int velix_exit_temporarily(int delay_seconds, const char* reason = nullptr, bool notice = false);
// The two halves of velix_exit_temporarily, for a caller that has work of
// its own between them: the marker (0, or E_FILE_OPEN after the three
// tries), then the end of the process with `status` (0 after a temporary
// exit; without a marker the client restarts the task as after a crash).
// Ending releases the slot lock like every end.
int velix_write_temporary_exit(int delay_seconds, const char* reason, bool notice);
[[noreturn]] void velix_end_process(int status);
