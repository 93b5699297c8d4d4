#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "runtime/diagnostics.h"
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
    char prefix[256];
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    fprintf(stderr, "%s %s", runtime_time_prefix(prefix, sizeof(prefix)), text);
}
