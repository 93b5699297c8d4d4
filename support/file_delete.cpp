// Deleting a file that another process (an anti-virus scanner, the client)
// may briefly hold, with retries for about five seconds.
#include <unistd.h>

#include <cstdlib>

#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/proc_util.h"
#include "support/str_util.h"

// Declared extern "C" in the header: the symbol keeps its plain name.
char velix_failed_file[4096] = {};

namespace {

const double retry_seconds = 5;

}  // namespace

int delete_file_retrying(const char* path) {
    if (!path_exists(path)) return 0;
    if (unlink(path) == 0) return 0;
    double start = now_seconds();
    do {
        sleep_seconds(2.0 * rand() / 2147483647.0);
        if (unlink(path) == 0) return 0;
    } while (now_seconds() - start < retry_seconds);
    copy_bounded(velix_failed_file, path, sizeof(velix_failed_file));
    return E_FILE_REMOVE;
}
