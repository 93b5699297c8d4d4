// The runtime's lines on standard error: each begins with the local time
// and the process id ("HH:MM:SS (pid): ") and goes out in a single write,
// so that a full disk never leaves half a line.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/diagnostics.h"
#include "support/log_line.h"
#include "support/str_util.h"

char* runtime_time_prefix(char* buffer, size_t size) {
    if (size == 0) return buffer;
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        copy_bounded(buffer, "time() failed", size);
        return buffer;
    }
    struct tm local;
    if (!localtime_r(&now, &local)) {
        copy_bounded(buffer, "localtime() failed", size);
        return buffer;
    }
    char clock[64];
    if (strftime(clock, sizeof(clock), "%H:%M:%S", &local) == 0) {
        copy_bounded(buffer, "strftime() failed", size);
        return buffer;
    }
    if (snprintf(buffer, size, "%s (%d):", clock, static_cast<int>(getpid())) < 0) {
        copy_bounded(buffer, "sprintf() failed", size);
    }
    return buffer;
}

void runtime_log(const char* format, ...) {
    char line[256 + 4096];
    runtime_time_prefix(line, 256);
    size_t length = strlen(line);
    line[length++] = ' ';
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line + length, sizeof(line) - length, format, args);
    va_end(args);
    if (n > 0) length += std::min(static_cast<size_t>(n), sizeof(line) - length - 1);
    // One write for the whole message: a full disk never leaves half of it.
    write_log_text(fileno(stderr), line, length);
}
