#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "support/proc_util.h"

namespace {

// The longest single sleep; a longer request is completed by the loop.
const double longest_sleep = 1e6;

void sleep_once(double seconds) {
    struct timespec request;
    if (seconds >= 1) {
        request.tv_sec = static_cast<time_t>(std::min(seconds, longest_sleep));
        request.tv_nsec = 0;
    } else {
        long microseconds = static_cast<long>(std::fmod(seconds * 1000000, 1000000));
        request.tv_sec = 0;
        request.tv_nsec = microseconds * 1000;
    }
    // An interrupted sleep returns early; the caller sleeps the rest.
    nanosleep(&request, nullptr);
}

}  // namespace

double now_seconds() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + now.tv_usec / 1000000.0;
}

double monotonic_seconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void sleep_seconds(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) return;
    // A remainder of 0.01 s or less is not slept, so that 2.0 is one sleep
    // of 2 s and 2.5 is 2 s and then about 0.49 s.
    double end = now_seconds() + seconds - 0.01;
    double x = seconds;
    do {
        sleep_once(x);
        x = end - now_seconds();
    } while (x > 0);
}
