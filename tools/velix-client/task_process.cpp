#include "tools/velix-client/task_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int TASK_PROCESS::start(const std::string& slot_dir, const std::vector<std::string>& argv,
                        std::string& error) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // A failed exec is reported through this pipe; it closes on success.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + strerror(errno);
        return errno;
    }
    pid_t child = fork();
    if (child < 0) {
        int code = errno;
        close(report[0]);
        close(report[1]);
        error = std::string("fork: ") + strerror(code);
        return code;
    }
    if (child == 0) {
        setpgid(0, 0);
        int code = 0;
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, 0);
        if (chdir(slot_dir.c_str()) != 0) {
            code = errno;
        } else {
            execv(args[0], args.data());
            code = errno;
        }
        ssize_t ignored = write(report[1], &code, sizeof code);
        (void)ignored;
        _exit(127);
    }
    setpgid(child, child);
    close(report[1]);
    int code = 0;
    ssize_t got;
    do {
        got = read(report[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof code)) {
        waitpid(child, nullptr, 0);
        error = "can't start " + argv[0] + " in " + slot_dir + ": " + strerror(code);
        return code;
    }
    pid_ = child;
    return 0;
}

bool TASK_PROCESS::poll_end(TASK_END& end) {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t result = waitpid(pid_, &status, WNOHANG);
    if (result != pid_) return false;
    end.exited = WIFEXITED(status);
    end.exit_status = end.exited ? WEXITSTATUS(status) : 0;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    pid_ = -1;
    return true;
}

void TASK_PROCESS::kill_all() {
    if (pid_ > 0) kill(-pid_, SIGKILL);
}
