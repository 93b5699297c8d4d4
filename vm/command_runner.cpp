// The real command runner: /bin/sh -c in a child of its own process group,
// standard input from /dev/null, standard output and error into one pipe.
#include "vm/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "support/error_codes.h"
#include "support/proc_util.h"

namespace {

double monotonic_seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Milliseconds left until `deadline` for poll(); -1 without a deadline.
int poll_wait_ms(double deadline) {
    if (deadline <= 0) return -1;
    double left_ms = (deadline - monotonic_seconds()) * 1000.0;
    if (left_ms <= 0) return 0;
    // A far deadline is approached in steps of at most a minute.
    if (left_ms > 60000.0) return 60000;
    return static_cast<int>(left_ms) + 1;
}

bool deadline_passed(double deadline) {
    return deadline > 0 && monotonic_seconds() >= deadline;
}

// `fd` moved above the standard descriptors (which the parent may have
// closed), so that setting up the child's 0, 1 and 2 cannot overwrite it.
// Close-on-exec either way; -1 on failure, with `fd` closed.
int above_stdio(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

void close_all(std::initializer_list<int> fds) {
    int saved = errno;
    for (int fd : fds) {
        if (fd >= 0) close(fd);
    }
    errno = saved;
}

void reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Runs in the forked child of a process with other threads: only
// async-signal-safe calls until exec. The shell starts with no signal
// blocked and SIGPIPE at its default.
[[noreturn]] void exec_shell(char* const argv[], int null_fd, int write_fd) {
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &default_action, nullptr);
    dup2(null_fd, STDIN_FILENO);
    dup2(write_fd, STDOUT_FILENO);
    dup2(write_fd, STDERR_FILENO);
    execve("/bin/sh", argv, environ);
    _exit(127);
}

class SHELL_COMMAND_RUNNER final : public COMMAND_RUNNER {
public:
    int run(const std::string& command_line, std::string& output, double timeout_seconds) override {
        output.clear();
        char shell[] = "sh";
        char option[] = "-c";
        std::string text = command_line;
        char* const argv[] = {shell, option, &text[0], nullptr};
        int null_fd = above_stdio(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (null_fd < 0) return E_FILE_OPEN;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) < 0) {
            close_all({null_fd});
            return E_FILE_OPEN;
        }
        fds[0] = above_stdio(fds[0]);
        fds[1] = above_stdio(fds[1]);
        if (fds[0] < 0 || fds[1] < 0) {
            close_all({null_fd, fds[0], fds[1]});
            return E_FILE_OPEN;
        }
        pid_t pid = fork();
        if (pid < 0) {
            close_all({null_fd, fds[0], fds[1]});
            return E_FILE_OPEN;
        }
        if (pid == 0) exec_shell(argv, null_fd, fds[1]);
        // Also set here, so that the group exists before any kill below.
        setpgid(pid, pid);
        close(null_fd);
        close(fds[1]);
        double deadline = timeout_seconds > 0 ? monotonic_seconds() + timeout_seconds : 0;
        bool timed_out = !collect_output(fds[0], deadline, output);
        close(fds[0]);
        if (!timed_out) timed_out = !wait_for_exit(pid, deadline);
        if (timed_out) {
            kill(-pid, SIGKILL);
            reap(pid);
            return E_TIMED_OUT;
        }
        return 0;
    }

    void pause(double seconds) override { sleep_seconds(seconds); }

private:
    // Reads until end of file; false when the deadline passed first.
    static bool collect_output(int fd, double deadline, std::string& output) {
        char buffer[4096];
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            int ready = poll(&p, 1, poll_wait_ms(deadline));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return true;
            }
            if (ready == 0) {
                if (deadline_passed(deadline)) return false;
                continue;
            }
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return true;
            }
            if (n == 0) return true;
            output.append(buffer, static_cast<size_t>(n));
        }
    }

    // The shell may close its output before it ends; waits for its exit
    // within the same deadline. False when the deadline passed first.
    static bool wait_for_exit(pid_t pid, double deadline) {
        if (deadline <= 0) {
            reap(pid);
            return true;
        }
        for (;;) {
            pid_t done = waitpid(pid, nullptr, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) return true;
            if (deadline_passed(deadline)) return false;
            timespec step = {0, 10 * 1000 * 1000};
            nanosleep(&step, nullptr);
        }
    }
};

}  // namespace

COMMAND_RUNNER& shell_command_runner() {
    static SHELL_COMMAND_RUNNER runner;
    return runner;
}
