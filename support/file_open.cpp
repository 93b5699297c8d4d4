// Opening files so that interrupted calls are retried and the descriptor is
// never inherited by child processes (VBoxManage and the processes it
// leaves behind).
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/file_util.h"
#include "support/proc_util.h"

namespace {

const int open_retries = 5;

FILE* close_on_exec(FILE* file) {
    if (fcntl(fileno(file), F_SETFD, FD_CLOEXEC) == -1) {
        fclose(file);
        return nullptr;
    }
    return file;
}

}  // namespace

FILE* open_file_retrying(const char* path, const char* mode) {
    if (strchr(mode, 'r') && !path_exists(path)) return nullptr;
    FILE* file = fopen64(path, mode);
    if (file) return close_on_exec(file);
    for (int i = 0; i < open_retries; i++) {
        int error = errno;
        sleep_seconds(static_cast<double>(rand()) / 2147483647.0);
        if (error != EINTR) return nullptr;
        file = fopen64(path, mode);
        if (file) return close_on_exec(file);
    }
    return nullptr;
}
