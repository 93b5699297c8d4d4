// The crash handler of a task process: on a fatal signal it writes the
// signal's line and a stack trace to standard error and exits with the crash
// status (193, or the status of an exit already under way), so that the
// task's stderr.txt shows what crashed and where.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "runtime/diagnostics.h"
#include "support/error_codes.h"

// The handler runs on a crashing thread, possibly inside the stdio or
// allocator code that crashed, so it writes straight to the descriptor and
// uses nothing that takes a lock or allocates.
namespace {

std::atomic<int> crash_exit_status{193};

struct SIGNAL_LINE {
    int signal_number;
    const char* line;
};

const SIGNAL_LINE signal_lines[] = {
    {SIGHUP, "SIGHUP: terminal line hangup\n"},
    {SIGINT, "SIGINT: interrupt program\n"},
    {SIGILL, "SIGILL: illegal instruction\n"},
    {SIGABRT, "SIGABRT: abort called\n"},
    {SIGBUS, "SIGBUS: bus error\n"},
    {SIGSEGV, "SIGSEGV: segmentation violation\n"},
    {SIGPIPE, "SIGPIPE: write on a pipe with no reader\n"},
    {SIGSYS, "SIGSYS: system call given invalid argument\n"},
};

const int crash_signals[] = {SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE};

const int max_frames = 64;

void write_text(const char* text) {
    size_t length = strlen(text);
    while (length > 0) {
        ssize_t n = write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

// Decimal text of a number without stdio; `out` holds 16 bytes.
const char* decimal(int value, char* out) {
    char* p = out + 15;
    *p = 0;
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) *--p = '-';
    return p;
}

void write_signal_line(int signal_number) {
    for (const SIGNAL_LINE& entry : signal_lines) {
        if (entry.signal_number == signal_number) {
            write_text(entry.line);
            return;
        }
    }
    char number[16];
    write_text("unknown signal ");
    write_text(decimal(signal_number, number));
    write_text("\n");
}

}  // namespace

extern "C" void velix_catch_signal(int signal_number) {
    int saved_errno = errno;
    write_signal_line(signal_number);
    if (signal_number == SIGHUP || signal_number == SIGPIPE) {
        errno = saved_errno;
        return;
    }
    void* frames[max_frames];
    int count = backtrace(frames, max_frames);
    char number[16];
    write_text("Stack trace (");
    write_text(decimal(count, number));
    write_text(" frames):\n");
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    write_text("\nExiting...\n");
    _exit(crash_exit_status.load());
}

void set_crash_exit_status(int status) {
    crash_exit_status = status;
}

int install_crash_handlers() {
    // The first back-trace loads the unwinder; do that now, not in a crash.
    void* frame[1];
    backtrace(frame, 1);
    for (int signal_number : crash_signals) {
        struct sigaction action;
        if (sigaction(signal_number, nullptr, &action) != 0) return E_SIGNAL_SETUP;
        if (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN) continue;
        // The handler takes one argument, so the three-argument form must go.
        action.sa_flags &= ~SA_SIGINFO;
        action.sa_handler = velix_catch_signal;
        if (sigaction(signal_number, &action, nullptr) != 0) return E_SIGNAL_SETUP;
    }
    return 0;
}

void force_signal_handler(int signal_number, void (*handler)(int)) {
    struct sigaction action;
    if (sigaction(signal_number, nullptr, &action) != 0) return;
    action.sa_flags &= ~SA_SIGINFO;
    action.sa_handler = handler;
    sigaction(signal_number, &action, nullptr);
}
