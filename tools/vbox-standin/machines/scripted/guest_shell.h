// A POSIX shell script run as the guest's task, for trying the script a
// guest image would carry: /bin/sh runs it with the host folder of the
// shared folder "shared" as its current directory (where a real guest
// would have mounted that folder), and with KELP_GUEST_FLOPPY naming the
// floppy image when the machine has one (a real guest's /dev/fd0). It is
// paused and resumed with the machine and killed when the machine stops.
#pragma once

#include <sys/types.h>

#include <string>

namespace vbox_standin {

class GUEST_SHELL {
public:
    GUEST_SHELL() = default;
    GUEST_SHELL(const GUEST_SHELL&) = delete;
    GUEST_SHELL& operator=(const GUEST_SHELL&) = delete;
    ~GUEST_SHELL() { stop(); }

    // Starts "/bin/sh <script>" in `dir` in a process group of its own,
    // with standard input from /dev/null and its output appended to
    // `output_path`. False when it could not be started.
    bool start(const std::string& script, const std::string& dir, const std::string& floppy,
               const std::string& output_path);
    // Stops and continues the whole group (the script and what it runs).
    void pause();
    void resume();
    // The script's exit status once, when it has ended; -1 before and after.
    int take_exit_status();
    // Kills the group and reaps the script.
    void stop();

private:
    pid_t pid_ = -1;
};

}  // namespace vbox_standin
