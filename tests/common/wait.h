// Waiting for an event by polling, with limits generous enough for a
// loaded 2-core machine under sanitizers. Tests never sleep for a fixed
// time to let something happen.
#pragma once

#include <time.h>

#include <algorithm>
#include <functional>

// Seconds on the monotonic clock.
inline double monotonic_seconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline void pause_seconds(double seconds) {
    struct timespec pause;
    pause.tv_sec = static_cast<time_t>(seconds);
    pause.tv_nsec = static_cast<long>((seconds - static_cast<double>(pause.tv_sec)) * 1e9);
    nanosleep(&pause, nullptr);
}

// Polls `done` until it holds or `limit_seconds` have passed; returns its
// last value. The pause between polls starts at 5 ms and grows to 50 ms,
// so a quick event is seen at once and a costly predicate (one that runs a
// program) is not run in a tight loop.
inline bool wait_until(const std::function<bool()>& done, double limit_seconds = 300) {
    const double deadline = monotonic_seconds() + limit_seconds;
    double pause = 0.005;
    while (!done()) {
        if (monotonic_seconds() > deadline) return done();
        pause_seconds(pause);
        pause = std::min(pause * 1.5, 0.05);
    }
    return true;
}
