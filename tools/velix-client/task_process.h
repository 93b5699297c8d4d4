// The task's process: started in the slot directory in a process group of
// its own (so that a terminal's interrupt reaches only the client, which
// then asks the task to quit), with standard input from /dev/null.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct TASK_END {
    bool exited = false;  // false: ended by a signal
    int exit_status = 0;
    int signal = 0;
};

class TASK_PROCESS final {
public:
    // 0 and the process, or an errno value with a message.
    int start(const std::string& slot_dir, const std::vector<std::string>& argv,
              std::string& error);
    // True once the process has ended, with how it ended. Does not block.
    bool poll_end(TASK_END& end);
    // SIGKILL to the whole process group.
    void kill_all();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};
