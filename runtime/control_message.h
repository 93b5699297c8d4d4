// The client's process-control requests on control_in: what one message
// holds (parse_control_message) and what it means to each of its two
// readers, the timer worker of the application's own process
// (handle_control_message) and the watcher of a forked worker
// (act_on_watcher_control). Every item is found by substring search on its
// own, so a message may carry several and their order in the text does not
// matter; both readers act on each item present, and a quit wins over an
// abort in the same message.
#pragma once

#include <sys/types.h>

struct CONTROL_ITEMS {
    bool suspend = false;            // "<suspend/>"
    bool resume = false;             // "<resume/>"
    bool quit = false;               // "<quit/>"
    bool abort = false;              // "<abort/>"
    bool reread_app_info = false;    // "<reread_app_info/>"
    bool network_available = false;  // "<network_available/>"
};

// The items present in `message`, a NUL-terminated text.
CONTROL_ITEMS parse_control_message(const char* message);

// What a reader returns when the process goes on (no exit status).
constexpr int control_keep_running = -1;

// The timer worker's reading, with status_lock held. Records each request
// in velix_status (and have_network). With act_on_control it also carries
// them out: a suspend holds the task at once, or once the critical section
// open now ends (suspend_pending); a resume continues it; a quit or an
// abort, this one or one recorded before, returns the status the worker
// must exit with (0, or abort_exit_status) unless a critical section is
// open. Otherwise control_keep_running.
int handle_control_message(const char* message);

// The watcher's reading: a suspend stops `worker` (SIGSTOP), a resume
// continues it (SIGCONT); returns 0 for a quit, abort_exit_status for an
// abort, else control_keep_running. On an exit status the caller ends the
// worker and exits with it.
int act_on_watcher_control(pid_t worker, const char* message);
