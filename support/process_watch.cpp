#include "support/process_watch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/proc_util.h"

namespace {

// A descriptor of process `pid`, or -1 where the kernel has none to give.
int open_process(int pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

PROCESS_WATCH::~PROCESS_WATCH() {
    if (fd_ >= 0) close(fd_);
}

bool PROCESS_WATCH::ended(int pid) {
    if (pid <= 0) return false;
    if (pid != pid_) {
        if (fd_ >= 0) close(fd_);
        pid_ = pid;
        // A pid that names no process any more gets no descriptor; asking
        // process_ended then says it ended.
        fd_ = open_process(pid);
    }
    if (fd_ < 0) return process_ended(pid);
    // The descriptor turns readable once the whole process has exited,
    // reaped or not.
    pollfd look = {fd_, POLLIN, 0};
    int ready = poll(&look, 1, 0);
    if (ready < 0) return process_ended(pid);
    return ready > 0;
}
