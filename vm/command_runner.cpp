// The real command runner: the program started from its argument list in a
// process group of its own, standard input from /dev/null, standard output
// and error into one pipe, a deadline kept by poll.
#include "vm/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/error_codes.h"
#include "support/proc_util.h"
#include "vm/command_environment.h"
#include "vm/process_start.h"

namespace {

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

// /dev/null for the commands' standard input, opened once and kept
// (close-on-exec, above the standard descriptors); -1 if it cannot be.
int null_input() {
    static int fd = -1;
    if (fd < 0) fd = above_stdio(open("/dev/null", O_RDONLY | O_CLOEXEC));
    return fd;
}

// Starts `command.argv` with both outputs into `output_fd`, returning 0 or
// the start's error number.
int start_command(const COMMAND& command, int output_fd, pid_t& pid) {
    int input_fd = null_input();
    if (input_fd < 0) return errno;
    if (command.argv.empty()) return ENOENT;
    std::vector<std::string> environment = command_environment(environ);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.reserve(command.argv.size() + 1);
    for (const std::string& word : command.argv) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    PROCESS_START start = {argv[0], argv.data(), envp.data(), input_fd, output_fd};
    return start_process(start, pid);
}

// The start and the end of a run's output: the first OUTPUT_HEAD_BYTES go
// to `output` as they come, the rest through a window that holds the last
// OUTPUT_TAIL_BYTES (and at most as much again before it is trimmed).
class OUTPUT_KEEPER {
public:
    explicit OUTPUT_KEEPER(std::string& output) : output_(output) {}

    void add(const char* data, size_t size) {
        size_t to_head = std::min(size, OUTPUT_HEAD_BYTES - std::min(OUTPUT_HEAD_BYTES, output_.size()));
        output_.append(data, to_head);
        tail_.append(data + to_head, size - to_head);
        if (tail_.size() > 2 * OUTPUT_TAIL_BYTES) trim_tail();
    }

    // Appends the kept end to `output`, after a line that says how much was
    // dropped before it, if anything was.
    void finish() {
        trim_tail();
        if (dropped_ > 0) {
            output_ += "\n[output cut: " + std::to_string(dropped_) + " more bytes after the first " +
                       std::to_string(OUTPUT_HEAD_BYTES) + " dropped; the last " + std::to_string(tail_.size()) +
                       " follow]\n";
        }
        output_ += tail_;
        tail_.clear();
    }

private:
    void trim_tail() {
        if (tail_.size() <= OUTPUT_TAIL_BYTES) return;
        size_t cut = tail_.size() - OUTPUT_TAIL_BYTES;
        tail_.erase(0, cut);
        dropped_ += cut;
    }

    std::string& output_;
    std::string tail_;
    size_t dropped_ = 0;
};

class PROCESS_RUNNER final : public COMMAND_RUNNER {
public:
    RUN_RESULT run(const COMMAND& command, std::string& output) override {
        output.clear();
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) < 0) return {E_FILE_OPEN, errno};
        fds[0] = above_stdio(fds[0]);
        fds[1] = above_stdio(fds[1]);
        if (fds[0] < 0 || fds[1] < 0) {
            int reason = errno;
            close_all({fds[0], fds[1]});
            return {E_FILE_OPEN, reason};
        }
        // The start returns once the command runs (or could not be run), so
        // its process group exists before any kill below.
        pid_t pid;
        double before_start = command.record ? boot_clock_seconds() : 0;
        int start_error = start_command(command, fds[1], pid);
        close_all({fds[1]});
        if (start_error != 0) {
            close(fds[0]);
            return {E_FILE_OPEN, start_error};
        }
        double timeout = command.timeout_seconds;
        if (command.record) command.record->note({pid, before_start, boot_clock_seconds(), timeout});
        double deadline = timeout > 0 ? monotonic_seconds() + timeout : 0;
        OUTPUT_KEEPER kept(output);
        bool timed_out = !collect_output(fds[0], deadline, kept);
        close(fds[0]);
        if (!timed_out) timed_out = !wait_for_exit(pid, deadline);
        kept.finish();
        if (timed_out) {
            kill(-pid, SIGKILL);
            reap(pid);
            return {E_TIMED_OUT, 0};
        }
        return {};
    }

    void pause(double seconds) override { sleep_seconds(seconds); }
    double now() override { return monotonic_seconds(); }

private:
    // Reads until end of file into `kept`; false when the deadline passed
    // first.
    static bool collect_output(int fd, double deadline, OUTPUT_KEEPER& kept) {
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
            kept.add(buffer, static_cast<size_t>(n));
        }
    }

    // The command may close its output before it ends; waits for its exit
    // within the same deadline, in steps that start short, since the exit
    // mostly follows the end of the output at once. False when the
    // deadline passed first.
    static bool wait_for_exit(pid_t pid, double deadline) {
        if (deadline <= 0) {
            reap(pid);
            return true;
        }
        long step_ns = 1000 * 1000;
        for (;;) {
            pid_t done = waitpid(pid, nullptr, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) return true;
            if (deadline_passed(deadline)) return false;
            timespec step = {0, step_ns};
            nanosleep(&step, nullptr);
            step_ns = std::min(step_ns * 2, 10L * 1000 * 1000);
        }
    }
};

}  // namespace

COMMAND_RUNNER& process_runner() {
    static PROCESS_RUNNER runner;
    return runner;
}
