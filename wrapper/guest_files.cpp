#include "wrapper/guest_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "runtime/trickle.h"
#include "runtime/upload.h"
#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/str_util.h"
#include "support/wrapper_log.h"

namespace {

// Trigger files are read in pieces of at most 1023 characters; each piece
// counts as a line.
constexpr int TRIGGER_LINE_SIZE = 1024;
// What is read of a guest file is bounded, whatever its size (a sparse
// file of gigabytes costs the guest nothing). A trigger file's message
// (its lines after the first two) is cut to this many bytes; a trickle
// file larger than its limit is refused and deleted. The fraction-done
// file is read only in its last bytes.
constexpr size_t TRIGGER_MESSAGE_LIMIT = 4096;
constexpr size_t TRICKLE_FILE_LIMIT = 1048576;
constexpr long FRACTION_TAIL_BYTES = 32;
// Names of trickle and upload files are cut to 255 bytes.
constexpr size_t LISTED_NAME_SIZE = 256;

constexpr const char* SHARED_DIR = "shared";

// Opens a file the guest left for reading: resolved below "shared"
// without following a link in any component, and a regular file; its
// descriptor, or -1. O_NONBLOCK keeps a FIFO from holding up the open until
// the check refuses it. `info` receives the open file's status.
int open_guest_fd(const SHARED_VIEW& shared, const std::string& name, struct stat64& info) {
    int fd = shared.dir().open(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    if (fstat64(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The same as a stream.
FILE* open_guest_file(const SHARED_VIEW& shared, const std::string& name) {
    struct stat64 info;
    int fd = open_guest_fd(shared, name, info);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "r");
    if (!file) close(fd);
    return file;
}

// What is at "shared/<name>", a link at the end included; false when
// nothing can be reached there without following a link on the way.
bool guest_entry(const SHARED_VIEW& shared, const std::string& name, struct stat64& info) {
    return shared.dir().status(name, info) == 0;
}

// True for a regular file that is not a symbolic link: only such a file may
// be handed to the client for upload.
bool is_plain_guest_file(const SHARED_VIEW& shared, const std::string& name) {
    struct stat64 info;
    return guest_entry(shared, name, info) && S_ISREG(info.st_mode);
}

// Up to `limit` + 1 bytes of `file`: a text longer than `limit` tells
// that the file is larger. False on a read error.
bool read_bounded(FILE* file, std::string& text, size_t limit) {
    text.clear();
    char block[65536];
    while (text.size() <= limit) {
        size_t wanted = limit + 1 - text.size();
        size_t count = fread(block, 1, wanted < sizeof block ? wanted : sizeof block, file);
        if (count == 0) break;
        text.append(block, count);
    }
    return !ferror(file);
}

enum class GUEST_READ { complete, too_large, failed };

GUEST_READ read_guest_file(const SHARED_VIEW& shared, const std::string& name, std::string& text, size_t limit) {
    FILE* file = open_guest_file(shared, name);
    if (!file) return GUEST_READ::failed;
    bool read = read_bounded(file, text, limit);
    fclose(file);
    if (!read) return GUEST_READ::failed;
    return text.size() > limit ? GUEST_READ::too_large : GUEST_READ::complete;
}

// The leading decimal number of a line as atoi reads it, held to the range
// of an int.
int leading_int(const char* line) {
    long long value = strtoll(line, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

GUEST_TRIGGER read_trigger(const SHARED_VIEW& shared, const std::string& name) {
    GUEST_TRIGGER trigger;
    FILE* file = open_guest_file(shared, name);
    if (!file) return trigger;
    std::string& message = trigger.message;
    char line[TRIGGER_LINE_SIZE];
    if (fgets(line, sizeof line, file)) {
        trigger.number = leading_int(line);
        if (fgets(line, sizeof line, file)) trigger.notice = leading_int(line) != 0;
        read_bounded(file, message, TRIGGER_MESSAGE_LIMIT);
    }
    fclose(file);
    // The message is a text: it ends at a NUL byte.
    message.resize(strnlen(message.c_str(), message.size()));
    if (message.size() > TRIGGER_MESSAGE_LIMIT) {
        wrapper_log("VM message in %s is longer than %d bytes, cut to that length.", name.c_str(),
                    static_cast<int>(TRIGGER_MESSAGE_LIMIT));
        message.resize(TRIGGER_MESSAGE_LIMIT);
    }
    return trigger;
}

double last_periodic_trickle = 0;
// Trickle names under which the guest left something that is not a regular
// file (a directory, say): reported once and then left alone until the
// name is free or a regular file again.
std::set<std::string> refused_trickle_names;

}  // namespace

SHARED_VIEW::SHARED_VIEW() : shared_(SHARED_DIR) {}

bool trigger_file_present(const SHARED_VIEW& shared, const std::string& name) {
    struct stat64 info;
    return !name.empty() && guest_entry(shared, name, info) && !S_ISLNK(info.st_mode);
}

int remove_trigger_file(const SHARED_VIEW& shared, const std::string& name) {
    return shared.dir().remove_retrying(name);
}

int guest_file_status(const SHARED_VIEW& shared, const std::string& name, struct stat64& info) {
    int result = shared.dir().status(name, info);
    return result == 0 && S_ISLNK(info.st_mode) ? -ELOOP : result;
}

GUEST_TRIGGER read_completion_trigger(const SHARED_VIEW& shared, const VBOX_JOB& job) {
    return read_trigger(shared, job.completion_trigger_file);
}

GUEST_TRIGGER read_temporary_exit_trigger(const SHARED_VIEW& shared, const VBOX_JOB& job) {
    return read_trigger(shared, job.temporary_exit_trigger_file);
}

bool read_fraction_done(const SHARED_VIEW& shared, double& fraction, const VBOX_JOB& job, struct stat64* info) {
    struct stat64 own_info;
    if (!info) info = &own_info;
    int fd = open_guest_fd(shared, job.fraction_done_filename, *info);
    if (fd < 0) return false;
    // Only the tail is read, with one call, even from a file that keeps
    // growing.
    char tail[FRACTION_TAIL_BYTES];
    off64_t from = info->st_size > FRACTION_TAIL_BYTES ? info->st_size - FRACTION_TAIL_BYTES : 0;
    ssize_t got;
    while ((got = pread64(fd, tail, sizeof tail, from)) < 0 && errno == EINTR) {
    }
    close(fd);
    size_t count = got > 0 ? static_cast<size_t>(got) : 0;
    double candidate = 0;
    const char* end = tail + count;
    for (const char* line = tail; line < end;) {
        const char* line_end = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
        const char* next = line_end ? line_end + 1 : end;
        // Scanned as a text of its own: the number must be on this line,
        // before any NUL byte.
        std::string piece(line, next);
        double value;
        if (sscanf(piece.c_str(), "%lf", &value) == 1) candidate = value;
        line = next;
    }
    // "nan" scans as a number; it counts as 0.
    if (!(candidate > 0)) candidate = 0;
    if (candidate > 1) candidate = 1;
    fraction = candidate;
    return true;
}

void send_periodic_trickle(double elapsed, double period) {
    if (elapsed - last_periodic_trickle < period) return;
    last_periodic_trickle = elapsed;
    wrapper_log("Status Report: Trickle-Up Event.");
    char message[512];
    snprintf(message, sizeof message, "<cpu_time>%f</cpu_time>", elapsed);
    int reason = 0;
    int result = velix_send_trickle_up("cpu_time", message, &reason);
    if (result) wrapper_log("Sending Trickle-Up Event failed: %s (%d).", strerror(reason), result);
}

void relay_trickle_files(const SHARED_VIEW& shared, const VBOX_JOB& job) {
    for (const std::string& listed : job.trickle_trigger_files) {
        char name[LISTED_NAME_SIZE];
        copy_bounded(name, listed.c_str(), sizeof name);
        struct stat64 info;
        bool present = guest_entry(shared, name, info) && !S_ISLNK(info.st_mode);
        if (!present || S_ISREG(info.st_mode)) refused_trickle_names.erase(name);
        if (!present) continue;
        if (!S_ISREG(info.st_mode)) {
            // Neither read nor deleted: a directory cannot be unlinked,
            // and trying again on every tenth poll would stall the loop.
            if (refused_trickle_names.insert(name).second) {
                wrapper_log("ERROR: trickle trigger file %s is not a regular file, left alone", name);
            }
            continue;
        }
        wrapper_log("Reporting a trickle. (%s)", name);
        std::string text;
        GUEST_READ read = read_guest_file(shared, name, text, TRICKLE_FILE_LIMIT);
        if (read == GUEST_READ::failed) {
            wrapper_log("ERROR: can't read trickle trigger file %s", name);
        } else if (read == GUEST_READ::too_large) {
            wrapper_log("ERROR: trickle trigger file %s is larger than %d bytes, not sent", name,
                        static_cast<int>(TRICKLE_FILE_LIMIT));
        } else {
            int reason = 0;
            int result = velix_send_trickle_up(name, text.c_str(), &reason);
            if (result) wrapper_log("velix_send_trickle_up() failed: %s: %s", error_message(result), strerror(reason));
        }
        shared.dir().remove_retrying(name);
    }
}

void report_intermediate_uploads(const SHARED_VIEW& shared, VBOX_JOB& job) {
    for (INTERMEDIATE_UPLOAD& upload : job.intermediate_uploads) {
        // A finished entry is not looked at again, not even its file.
        if (upload.upload_finished) continue;
        char name[LISTED_NAME_SIZE];
        copy_bounded(name, upload.file.c_str(), sizeof name);
        if (!is_plain_guest_file(shared, name)) continue;
        if (!upload.upload_requested) {
            wrapper_log("Reporting an intermediate file. (%s)", name);
            int system_error = 0;
            int result = velix_upload_file(name, &system_error);
            if (result) {
                wrapper_log("velix_upload_file() failed: %s: %s", error_message(result), strerror(system_error));
                upload.upload_finished = true;
            } else {
                upload.upload_requested = true;
            }
        } else if (velix_upload_status_of(name) == 0) {
            wrapper_log("Intermediate file uploaded. (%s)", name);
            upload.upload_finished = true;
        }
    }
}
