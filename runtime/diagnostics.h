// Diagnostics of a task process: standard error (and optionally standard
// output) redirected to files in the slot directory, a crash handler that
// prints a stack trace, trace lines, log rotation, and the time prefix of
// every runtime message. Started once, from the main thread, before other
// threads exist.
#pragma once

#include <cstddef>

constexpr int DIAG_SAVE_OLD_STDERR = 0x008;
constexpr int DIAG_SAVE_OLD_STDOUT = 0x010;
constexpr int DIAG_STDERR_APPEND = 0x020;
constexpr int DIAG_STDOUT_APPEND = 0x040;
constexpr int DIAG_STDERR_TRUNCATE = 0x080;
constexpr int DIAG_STDOUT_TRUNCATE = 0x100;
constexpr int DIAG_TRACE_ERR = 0x200;
constexpr int DIAG_TRACE_OUT = 0x400;
constexpr int DIAG_APP_PROCESS = 0x1000;
constexpr int DIAG_HOME_FILES = 0x2000;

// Both add DIAG_APP_PROCESS; files "stderr.txt"/"stdout.txt", or
// "stderrgfx.txt"/"stdoutgfx.txt" for a graphics program.
int velix_start_diagnostics(int flags);
int velix_start_graphics_diagnostics(int flags);
// 0, E_BAD_PARAMETER (already started, or contradicting flags),
// E_FILE_OPEN or E_SIGNAL_SETUP.
int start_diagnostics(int flags, const char* stdout_name, const char* stderr_name);
int diagnostics_started();
void mark_diagnostics_finished();
int diagnostics_flag_set(int mask);

// "[<asctime>] TRACE: <message>\n" to the trace streams; the length
// written, or 0 when tracing is off.
int diagnostics_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Starts an appended file afresh (old contents to ".old") once the trace
// lines have grown it past its limit. 0 or E_FILE_OPEN.
int diagnostics_rotate_logs();
void set_log_size_limits(int stderr_limit, int stdout_limit);  // 0 keeps a limit

// The crash handler: SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE
// (unless ignored). Exits with the crash exit status (193, or the status of
// a runtime exit in progress) after a stack trace; SIGHUP and SIGPIPE
// only print their line.
int install_crash_handlers();
void set_crash_exit_status(int status);
void force_signal_handler(int signal_number, void (*handler)(int));
extern "C" void velix_catch_signal(int signal_number);

// "%H:%M:%S (<pid>):" in local time, cut to size - 1 and terminated.
char* runtime_time_prefix(char* buffer, size_t size);
// Writes the time prefix, one blank and the formatted text to standard
// error (the text brings its own newline).
void runtime_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Settings read from init_data.xml at start (DIAG_APP_PROCESS).
const char* diagnostics_velix_dir();
const char* diagnostics_symstore();
bool diagnostics_uses_proxy();
const char* diagnostics_proxy_address();
void diagnostics_set_symstore(const char* symstore);  // only while none is stored
