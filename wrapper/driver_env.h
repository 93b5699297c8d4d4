// DRIVER_ENV: the driver's seam to wall-clock time, sleeping and the
// runtime's ending calls. The real one forwards to now_seconds,
// sleep_seconds and velix_finish / velix_finish_with_message /
// velix_exit_temporarily; tests substitute one that records the calls
// and neither waits nor ends the process.
#pragma once

class DRIVER_ENV {
public:
    virtual ~DRIVER_ENV() = default;

    virtual double now();  // seconds since the epoch, with fraction
    virtual void sleep(double seconds);
    [[noreturn]] virtual void finish(int status);
    [[noreturn]] virtual void finish_with_message(int status, const char* message, bool notice);
    // Returns only when the marker file could not be written (E_FILE_OPEN);
    // the caller then carries on with what follows.
    virtual int exit_temporarily(int delay_seconds, const char* reason, bool notice);
};

// The process-wide real environment.
DRIVER_ENV& real_driver_env();
