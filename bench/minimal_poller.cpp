// The least a program can spend on a poll like kelpvisor's: once a second
// it starts the tool given as its arguments with vfork and exec, reads the
// tool's output and waits for its end; nothing else. The poll-cost
// benchmark runs it beside kelpvisor, so that the cost of a process start
// and a wake-up on the machine at hand is measured with the same clock.
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_sec += 1;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return 1;
        pid_t pid = vfork();
        if (pid == 0) {
            dup2(null_fd, STDIN_FILENO);
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            execv(argv[1], argv + 1);
            _exit(127);
        }
        close(fds[1]);
        char buffer[4096];
        while (read(fds[0], buffer, sizeof buffer) > 0) {
        }
        close(fds[0]);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
}
