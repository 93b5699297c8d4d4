#include "tools/vbox-standin/machines/scripted/guest_shell.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vbox_standin {

bool GUEST_SHELL::start(const std::string& script, const std::string& dir, const std::string& floppy,
                        const std::string& output_path) {
    stop();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        setpgid(0, 0);
        // The script must not outlive a machine process that is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int input = open("/dev/null", O_RDONLY);
        int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (input < 0 || output < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        if (floppy.empty()) {
            unsetenv("KELP_GUEST_FLOPPY");
        } else {
            setenv("KELP_GUEST_FLOPPY", floppy.c_str(), 1);
        }
        execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    pid_ = pid;
    return true;
}

void GUEST_SHELL::pause() {
    if (pid_ > 0) kill(-pid_, SIGSTOP);
}

void GUEST_SHELL::resume() {
    if (pid_ > 0) kill(-pid_, SIGCONT);
}

int GUEST_SHELL::take_exit_status() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void GUEST_SHELL::stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace vbox_standin
