// Trickle files on the task's side: trickle_up.xml written for the client,
// with a notice owed, and the search of the slot directory for a
// trickle-down file the client has left. The notices go and come with the
// worker's ticks (trickle_notices.cpp).
#include "runtime/trickle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/str_util.h"

std::atomic<bool> trickle_up_pending{false};
std::atomic<bool> upload_request_pending{false};
std::atomic<bool> trickle_in_wanted{false};
std::atomic<bool> trickle_down_waiting{true};

int velix_send_trickle_up(const char* variety, const char* message, int* system_error) {
    int ignored;
    int& error = system_error ? *system_error : ignored;
    error = 0;
    FILE* file = open_file_retrying("trickle_up.xml", "wb");
    if (!file) {
        error = errno;
        return E_FILE_OPEN;
    }
    bool written = fprintf(file, "<variety>%s</variety>\n", variety) >= 0;
    size_t length = strlen(message);
    if (length > 0 && fwrite(message, 1, length, file) != length) written = false;
    if (!written) error = errno;
    // A buffered write that fails shows up only when the file is closed.
    if (fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) return E_SYS_WRITE;
    trickle_up_pending = true;
    return 0;
}

int velix_next_trickle_down(char* buffer, size_t size) {
    trickle_in_wanted = true;
    if (!trickle_down_waiting) return 0;
    char directory[4096];
    absolute_path("", directory);
    DIR_SCANNER scanner(directory);
    std::string name;
    while (scanner.next_entry(name)) {
        if (name.find("trickle_down") == std::string::npos) continue;
        if (size > 0) copy_bounded(buffer, name.c_str(), size);
        return 1;
    }
    trickle_down_waiting = false;
    return 0;
}
