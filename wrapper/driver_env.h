// DRIVER_ENV: the driver's seam to wall-clock time, sleeping and the
// runtime's ending calls. The real one forwards to now_seconds,
// sleep_seconds and velix_finish / velix_finish_with_message /
// velix_write_temporary_exit / velix_end_process; tests substitute one
// that records the calls and neither waits nor ends the process (its
// ending calls throw instead of returning).
#pragma once

#include <cstdlib>

class DRIVER_ENV {
public:
    virtual ~DRIVER_ENV() = default;

    virtual double now();  // seconds since the epoch, with fraction
    virtual void sleep(double seconds);
    // Writes the temporary-exit marker (tried a few times); 0, or
    // E_FILE_OPEN when it could not be written. The process goes on.
    virtual int write_temporary_exit(int delay_seconds, const char* reason, bool notice);

    // The ends of the process.
    [[noreturn]] void finish(int status) {
        finish_with_message(status, nullptr, false);
    }
    // A null message: none.
    [[noreturn]] void finish_with_message(int status, const char* message, bool notice) {
        do_finish(status, message, notice);
        std::abort();
    }
    // Ends with `status`: 0 after a temporary-exit marker; a non-zero
    // status without a marker has the client restart the task as after a
    // crash.
    [[noreturn]] void end_process(int status) {
        do_end_process(status);
        std::abort();
    }

protected:
    // The ending calls' own work; they do not return.
    virtual void do_finish(int status, const char* message, bool notice);
    virtual void do_end_process(int status);
};

// The process-wide real environment.
DRIVER_ENV& real_driver_env();
