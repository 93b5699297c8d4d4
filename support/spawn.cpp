#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/error_codes.h"
#include "support/proc_util.h"

namespace {

const double startup_check_seconds = 3;

}  // namespace

int spawn_program(const char* directory, const char* path, int /*argc*/, char* const argv[],
                  double wait_seconds, int& pid) {
    pid_t child = fork();
    if (child < 0) return E_FORK_CALL;
    if (child == 0) {
        // _exit, not exit: the parent's atexit handlers and stdio buffers
        // belong to the parent.
        if (directory && chdir(directory) != 0) _exit(errno);
        execv(path, argv);
        int error = errno;
        perror("execv");
        _exit(error);
    }
    if (wait_seconds != 0) {
        sleep_seconds(startup_check_seconds);
        int status;
        if (waitpid(child, &status, WNOHANG) == child) return -1;
    }
    pid = child;
    return 0;
}
