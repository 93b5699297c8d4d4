#include <string>

#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/proc_util.h"

namespace {

const char lock_file_name[] = "lockfile";

}  // namespace

int lock_directory(const char* directory) {
    // One lock for the whole process; its descriptor is closed (and the
    // lock released) when the process ends.
    static FILE_LOCK lock;
    std::string path = std::string(directory) + "/" + lock_file_name;
    int result = lock.lock(path.c_str());
    return result == E_FCNTL_CALL ? E_ALREADY_RUNNING : result;
}

int lock_directory_waiting(const char* directory, double limit_seconds) {
    double start = now_seconds();
    for (;;) {
        int result = lock_directory(directory);
        if (result == 0) return 0;
        sleep_seconds(1);
        if (now_seconds() - start > limit_seconds) return result;
    }
}
