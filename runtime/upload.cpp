// Intermediate uploads (upload.h): the request files the task leaves for
// the client, the escaping of logical names into request names and back,
// and the list of statuses from the client's status files, appended by the
// timer worker and searched by the main thread.
#include "runtime/upload.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/diagnostics.h"
#include "runtime/trickle.h"
#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/str_util.h"

namespace {

struct UPLOAD_STATUS {
    std::string logical_name;
    int status;
};

// Appended by the timer worker, searched by the main thread.
std::mutex upload_status_lock;
std::vector<UPLOAD_STATUS> upload_status_list;

const char request_prefix[] = "velix_ufr_";
const char status_prefix[] = "velix_ufs_";
const size_t status_prefix_length = sizeof status_prefix - 1;

// The integer after "<status>" the way strtol with automatic base reads
// it; false when the line holds no such element or the number does not
// fit an int.
bool status_in_line(const char* line, int& status) {
    const char* start = strstr(line, "<status>");
    if (!start) return false;
    errno = 0;
    long long value = strtoll(start + strlen("<status>"), nullptr, 0);
    if (errno != 0 || value < INT_MIN || value > INT_MAX) return false;
    status = static_cast<int>(value);
    return true;
}

// The request name of a logical name, and back.
std::string request_name(const std::string& logical_name) {
    std::string name;
    for (char c : logical_name) {
        if (c == '%') {
            name += "%25";
        } else if (c == '/') {
            name += "%2F";
        } else {
            name += c;
        }
    }
    return name;
}

std::string logical_name_of(const std::string& request) {
    std::string name;
    for (size_t i = 0; i < request.size(); i++) {
        if (request.compare(i, 3, "%2F") == 0) {
            name += '/';
            i += 2;
        } else if (request.compare(i, 3, "%25") == 0) {
            name += '%';
            i += 2;
        } else {
            name += request[i];
        }
    }
    return name;
}

}  // namespace

int velix_upload_file(const std::string& logical_name, int* system_error) {
    std::string path = request_prefix + request_name(logical_name);
    FILE* file = open_file_retrying(path.c_str(), "w");
    if (system_error) *system_error = file ? 0 : errno;
    if (!file) return E_FILE_OPEN;
    upload_request_pending = true;
    fclose(file);
    trickle_in_wanted = true;
    return 0;
}

int velix_upload_status_of(const std::string& logical_name) {
    std::lock_guard<std::mutex> guard(upload_status_lock);
    for (const UPLOAD_STATUS& record : upload_status_list) {
        if (record.logical_name == logical_name) return record.status;
    }
    return E_ABSENT;
}

void handle_upload_file_status() {
    char directory[4096];
    absolute_path("", directory);
    DIR_SCANNER scanner(directory);
    std::string entry;
    while (scanner.next_entry(entry)) {
        char buffer[256];
        copy_bounded(buffer, entry.c_str(), sizeof buffer);
        if (strncmp(buffer, status_prefix, status_prefix_length) != 0) continue;
        std::string logical_name = logical_name_of(buffer + status_prefix_length);
        FILE* file = open_file_retrying(buffer, "r");
        if (!file) {
            runtime_log("handle_file_upload_status: can't open %s\n", buffer);
            continue;
        }
        bool have_line = fgets(buffer, sizeof buffer, file) != nullptr;
        fclose(file);
        int status;
        if (have_line && status_in_line(buffer, status)) {
            std::lock_guard<std::mutex> guard(upload_status_lock);
            upload_status_list.push_back({logical_name, status});
            continue;
        }
        if (have_line) {
            buffer[strcspn(buffer, "\n")] = '\0';
        } else {
            copy_bounded(buffer, entry.c_str(), sizeof buffer);
        }
        runtime_log("handle_upload_file_status: can't parse %s\n", buffer);
    }
}
