#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/wrapper_log.h"
#include "wrapper/vm_startup.h"

namespace {

// A name from the job file must stay a plain file name of the slot
// directory, so that the copy cannot be written outside "shared".
bool plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Creates `path` unless it exists; failures are logged only.
void ensure_directory(const std::string& path, const char* name) {
    if (path_exists(path.c_str())) {
        if (!path_is_dir(path.c_str())) wrapper_log("ERROR: '%s' exists but is not a directory.", name);
        return;
    }
    int result = make_dir(path.c_str());
    if (result) wrapper_log("ERROR: couldn't create %s directory: %s.", name, error_message(result));
}

enum class INPUT_COPY { present, copied, failed };

// Copies the slot's file `name` into "shared" unless the guest already has
// a file (or directory) of that name. A symbolic link there, pointing
// anywhere on the host, counts as missing: it is removed rather than
// followed, and the copy goes into a file created afresh. "shared" itself
// is never reached through a link.
INPUT_COPY copy_input(const std::string& name) {
    if (!plain_file_name(name)) return INPUT_COPY::failed;
    BENEATH_DIR shared("shared");
    struct stat64 info;
    if (shared.status(name, info) == 0) {
        if (!S_ISLNK(info.st_mode)) return INPUT_COPY::present;
        shared.remove(name);
    }
    FILE* in = open_file_retrying(name.c_str(), "r");
    if (!in) return INPUT_COPY::failed;
    int fd = shared.open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    FILE* out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!out) {
        if (fd >= 0) close(fd);
        fclose(in);
        return INPUT_COPY::failed;
    }
    return copy_and_close(in, out) == 0 ? INPUT_COPY::copied : INPUT_COPY::failed;
}

}  // namespace

void prepare_shared_directory(const VBOX_JOB& job, VM_CONTROL& vm) {
    if (!job.enable_shared_directory) return;
    ensure_directory("shared", "shared");
    ensure_directory(vm.facts().scratch_dir, "scratch");
    for (const std::string& name : job.copy_to_shared) {
        INPUT_COPY copy = copy_input(name);
        if (copy == INPUT_COPY::copied) {
            wrapper_log("Successfully copied '%s' to the shared directory.", name.c_str());
        } else if (copy == INPUT_COPY::failed) {
            wrapper_log("Failed to copy '%s' to the shared directory.", name.c_str());
        }
    }
}
