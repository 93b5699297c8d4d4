// The task's diagnostic files: standard error and output redirected to files
// in the slot directory (appended or truncated, the earlier ones kept on
// request), the settings init_data.xml holds for them, trace lines, and the
// rotation that keeps an appended file under its size limit. One record of
// state, set up once from the main thread before other threads exist.
#include "runtime/diagnostics.h"

#include <time.h>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/log_line.h"
#include "support/str_util.h"
#include "support/xml_parser.h"

namespace {

const size_t path_size = 4096;

struct DIAGNOSTICS_STATE {
    int flags = 0;
    bool started = false;
    char stderr_file[path_size] = {};
    char stderr_old[path_size] = {};
    char stdout_file[path_size] = {};
    char stdout_old[path_size] = {};
    FILE* stderr_stream = nullptr;  // set once standard error is redirected
    FILE* stdout_stream = nullptr;
    double stderr_bytes = 0;
    double stdout_bytes = 0;
    double stderr_limit = 2097152;
    double stdout_limit = 2097152;
    char velix_dir[path_size] = {};
    char symstore[256] = {};
    bool use_proxy = false;
    char proxy_address[256] = {};
};

DIAGNOSTICS_STATE diag;

void clear_paths_and_settings() {
    diag.stderr_file[0] = diag.stderr_old[0] = 0;
    diag.stdout_file[0] = diag.stdout_old[0] = 0;
    diag.velix_dir[0] = diag.symstore[0] = diag.proxy_address[0] = 0;
    diag.use_proxy = false;
}

// False when a name does not fit: a cut path would name another file.
bool form_paths(const char* directory, const char* base, char* file, char* old) {
    const char* separator = directory ? "/" : "";
    if (!directory) directory = "";
    int file_length = snprintf(file, path_size, "%s%s%s.txt", directory, separator, base);
    int old_length = snprintf(old, path_size, "%s%s%s.old", directory, separator, base);
    auto fits = [](int length) { return length >= 0 && static_cast<size_t>(length) < path_size; };
    return fits(file_length) && fits(old_length);
}

// "<tag>" followed by an integer in any base; false when out of range.
bool int_after_tag(const char* line, const char* tag, int& value) {
    const char* p = strstr(line, tag);
    if (!p) return false;
    errno = 0;
    long n = strtol(p + strlen(tag), nullptr, 0);
    if (errno != 0 || n < INT_MIN || n > INT_MAX) return false;
    value = static_cast<int>(n);
    return true;
}

void read_app_settings() {
    FILE* f = open_file_retrying("init_data.xml", "r");
    if (!f) return;
    char line[256];
    char server[256] = {};
    int port = 0;
    while (fgets(line, sizeof(line), f)) {
        if (strstr(line, "</app_init_data>")) break;
        if (text_element_in_buffer(line, "<velix_dir>", diag.velix_dir, sizeof(diag.velix_dir))) continue;
        if (text_element_in_buffer(line, "<symstore>", diag.symstore, sizeof(diag.symstore))) continue;
        if (strstr(line, "<use_http_proxy/>")) {
            diag.use_proxy = true;
            continue;
        }
        if (text_element_in_buffer(line, "<http_server_name>", server, sizeof(server))) continue;
        int_after_tag(line, "<http_server_port>", port);
    }
    fclose(f);
    if (!diag.use_proxy) return;
    // "<server>:<port>", cut to the field's size.
    char port_text[16];
    snprintf(port_text, sizeof(port_text), ":%d", port);
    copy_bounded(diag.proxy_address, server, sizeof(diag.proxy_address));
    append_bounded(diag.proxy_address, port_text, sizeof(diag.proxy_address));
}

// Reopens `stream` on `path`; unbuffered for standard error.
FILE* reopen(const char* path, const char* mode, FILE* stream, bool unbuffered) {
    FILE* f = freopen(path, mode, stream);
    if (f && unbuffered) setbuf(f, nullptr);
    return f;
}

int rotate_one(bool appending, double& bytes, double limit, const char* file, const char* old, FILE*& stream,
               FILE* standard, bool unbuffered) {
    if (!appending || bytes <= limit) return 0;
    int reason = 0;
    int copied = copy_file(file, old, &reason);
    bytes = 0;
    if (!stream) return E_FILE_OPEN;
    stream = reopen(file, "w", standard, unbuffered);
    if (!stream) return E_FILE_OPEN;
    // Logged once the file starts afresh, so that the line is kept.
    if (copied != 0) runtime_log("Can't save %s as %s: %s (%d)\n", file, old, strerror(reason), copied);
    return 0;
}

}  // namespace

int velix_start_diagnostics(int flags) {
    return start_diagnostics(flags | DIAG_APP_PROCESS, "stdout", "stderr");
}

int velix_start_graphics_diagnostics(int flags) {
    return start_diagnostics(flags | DIAG_APP_PROCESS, "stdoutgfx", "stderrgfx");
}

int start_diagnostics(int flags, const char* stdout_name, const char* stderr_name) {
    if (diag.started) return E_BAD_PARAMETER;
    diag.started = true;
    diag.flags = flags;
    clear_paths_and_settings();
    if ((flags & DIAG_STDERR_APPEND) && (flags & DIAG_STDERR_TRUNCATE)) return E_BAD_PARAMETER;
    if ((flags & DIAG_STDOUT_APPEND) && (flags & DIAG_STDOUT_TRUNCATE)) return E_BAD_PARAMETER;

    const char* directory = nullptr;
    char home_dir[path_size];
    if (flags & DIAG_HOME_FILES) {
        const char* home = getenv("HOME");
        copy_bounded(home_dir, home ? home : "", sizeof(home_dir));
        append_bounded(home_dir, "/.VELIX", sizeof(home_dir));
        if (!path_is_dir(home_dir)) make_dir(home_dir);
        directory = home_dir;
    }
    if (!form_paths(directory, stderr_name, diag.stderr_file, diag.stderr_old) ||
        !form_paths(directory, stdout_name, diag.stdout_file, diag.stdout_old)) {
        clear_paths_and_settings();
        return E_FILE_OPEN;
    }

    if (flags & DIAG_SAVE_OLD_STDERR) copy_file(diag.stderr_file, diag.stderr_old);
    if (flags & DIAG_SAVE_OLD_STDOUT) copy_file(diag.stdout_file, diag.stdout_old);

    if (flags & DIAG_STDERR_APPEND) {
        file_size(diag.stderr_file, diag.stderr_bytes);
        diag.stderr_stream = reopen(diag.stderr_file, "a", stderr, true);
        if (!diag.stderr_stream) return E_FILE_OPEN;
    }
    if (flags & DIAG_STDERR_TRUNCATE) {
        diag.stderr_stream = reopen(diag.stderr_file, "w", stderr, true);
        if (!diag.stderr_stream) return E_FILE_OPEN;
    }
    if (flags & DIAG_STDOUT_APPEND) {
        file_size(diag.stdout_file, diag.stdout_bytes);
        diag.stdout_stream = reopen(diag.stdout_file, "a", stdout, false);
        if (!diag.stdout_stream) return E_FILE_OPEN;
    }
    if (flags & DIAG_STDOUT_TRUNCATE) {
        diag.stdout_stream = reopen(diag.stdout_file, "w", stdout, false);
        if (!diag.stdout_stream) return E_FILE_OPEN;
    }
    if (install_crash_handlers() != 0) return E_SIGNAL_SETUP;
    if (flags & DIAG_APP_PROCESS) read_app_settings();
    return 0;
}

int diagnostics_started() {
    return diag.started ? 1 : 0;
}

void mark_diagnostics_finished() {
    diag.started = false;
}

int diagnostics_flag_set(int mask) {
    return diag.flags & mask;
}

int diagnostics_trace(const char* format, ...) {
    if (!(diag.flags & (DIAG_TRACE_ERR | DIAG_TRACE_OUT))) return 0;
    time_t now = time(nullptr);
    struct tm local;
    char when[64] = {};
    if (localtime_r(&now, &local) && asctime_r(&local, when)) {
        when[strcspn(when, "\r\n")] = 0;
    }
    char message[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    int written = 0;
    char line[64 + sizeof(message) + 16];
    int length = snprintf(line, sizeof line, "[%s] TRACE: %s\n", when, message);
    if (length <= 0) return 0;
    size_t size = std::min(static_cast<size_t>(length), sizeof line - 1);
    if (diag.flags & DIAG_TRACE_ERR) {
        // One write for the whole line: a full disk never leaves half of it.
        if (write_log_text(fileno(stderr), line, size) == 0) {
            written = length;
            diag.stderr_bytes += written;
        }
    }
    if (diag.flags & DIAG_TRACE_OUT) {
        written = fwrite(line, 1, size, stdout) == size ? static_cast<int>(size) : 0;
        if (written > 0) diag.stdout_bytes += written;
    }
    return written > 0 ? written : 0;
}

int diagnostics_rotate_logs() {
    int result = rotate_one(diag.flags & DIAG_STDERR_APPEND, diag.stderr_bytes, diag.stderr_limit, diag.stderr_file,
                            diag.stderr_old, diag.stderr_stream, stderr, true);
    if (result != 0) return result;
    return rotate_one(diag.flags & DIAG_STDOUT_APPEND, diag.stdout_bytes, diag.stdout_limit, diag.stdout_file,
                      diag.stdout_old, diag.stdout_stream, stdout, false);
}

void set_log_size_limits(int stderr_limit, int stdout_limit) {
    if (stderr_limit) diag.stderr_limit = stderr_limit;
    if (stdout_limit) diag.stdout_limit = stdout_limit;
}

const char* diagnostics_velix_dir() {
    return diag.velix_dir;
}

const char* diagnostics_symstore() {
    return diag.symstore;
}

bool diagnostics_uses_proxy() {
    return diag.use_proxy;
}

const char* diagnostics_proxy_address() {
    return diag.proxy_address;
}

void diagnostics_set_symstore(const char* symstore) {
    if (diag.symstore[0] == 0) copy_bounded(diag.symstore, symstore, sizeof(diag.symstore));
}
