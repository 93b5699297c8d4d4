#include "vm/process_start.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Kernels before close_range: the descriptors are closed one by one, up to
// a bound (they are all close-on-exec as well; this is the second guard).
int close_above_stdio() {
    if (close_range(STDERR_FILENO + 1, ~0U, 0) == 0) return 0;
    if (errno != ENOSYS) return -1;
    struct rlimit limit;
    rlim_t last = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    if (last > 65536) last = 65536;
    for (int fd = STDERR_FILENO + 1; static_cast<rlim_t>(fd) < last; ++fd) close(fd);
    return 0;
}

// What the child does between vfork and exec: only system calls on its own
// stack, since it shares the caller's memory. A handler the caller set
// would run in that shared memory, so every signal is blocked across the
// vfork and each handler is reset before they are unblocked.
[[noreturn]] void become_program(const PROCESS_START& start, volatile int& error) {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction action;
        if (sigaction(signal_number, nullptr, &action) != 0) continue;
        if (action.sa_handler == SIG_DFL || (action.sa_handler == SIG_IGN && signal_number != SIGPIPE)) continue;
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        sigaction(signal_number, &action, nullptr);
    }
    if (setpgid(0, 0) != 0 || dup2(start.input_fd, STDIN_FILENO) < 0 || dup2(start.output_fd, STDOUT_FILENO) < 0 ||
        dup2(start.output_fd, STDERR_FILENO) < 0 || close_above_stdio() != 0) {
        error = errno;
        _exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvpe(start.file, start.argv, start.envp);
    error = errno;
    _exit(127);
}

}  // namespace

int start_process(const PROCESS_START& start, pid_t& pid) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    volatile int error = 0;
    pid_t child = vfork();
    if (child == 0) become_program(start, error);
    int vfork_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) return vfork_error;
    if (error != 0) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    pid = child;
    return 0;
}
