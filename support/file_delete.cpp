// Deleting a file that another process (an anti-virus scanner, the client)
// may briefly hold, with retries for about five seconds.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/proc_util.h"
#include "support/str_util.h"

// Declared extern "C" in the header: the symbol keeps its plain name.
char velix_failed_file[4096] = {};

namespace {

const double retry_seconds = 5;

// Repeats `attempt` (true once the file is gone) after random sleeps of up
// to two seconds, until it succeeds or five seconds have passed.
template <class ATTEMPT>
bool retried(ATTEMPT attempt) {
    double start = now_seconds();
    do {
        sleep_seconds(2.0 * rand() / 2147483647.0);
        if (attempt()) return true;
    } while (now_seconds() - start < retry_seconds);
    return false;
}

// Failures of unlink that no wait can mend.
bool lasting_failure(int error) {
    return error == EISDIR || error == ELOOP || error == ENOTDIR || error == EXDEV || error == EBADF ||
           error == ENAMETOOLONG || error == EINVAL;
}

}  // namespace

int delete_file_retrying(const char* path) {
    if (!path_exists(path)) return 0;
    if (unlink(path) == 0) return 0;
    if (retried([path] { return unlink(path) == 0; })) return 0;
    copy_bounded(velix_failed_file, path, sizeof(velix_failed_file));
    return E_FILE_REMOVE;
}

int BENEATH_DIR::remove_retrying(const std::string& name) const {
    int result = remove(name);
    if (result == 0 || result == -ENOENT) return 0;
    if (!lasting_failure(-result) && retried([&] {
            result = remove(name);
            return result == 0 || result == -ENOENT;
        })) {
        return 0;
    }
    copy_bounded(velix_failed_file, (path_ + "/" + name).c_str(), sizeof(velix_failed_file));
    return E_FILE_REMOVE;
}
