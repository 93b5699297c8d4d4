#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <cmath>
#include <limits>

#include "support/proc_util.h"
#include "tests/common/wait.h"

namespace {

// The wall clock read finely on both sides: time() reads a coarse clock,
// which may still show the second before the one now_seconds saw.
double realtime_seconds() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

TEST(NowSeconds, IsWallClockTimeWithFraction) {
    double before = realtime_seconds();
    double now = now_seconds();
    double after = realtime_seconds();
    EXPECT_GE(now, before - 1e-6);
    EXPECT_LE(now, after + 1e-6);
}

volatile sig_atomic_t alarms = 0;

void count_alarm(int) {
    alarms = alarms + 1;
}

// An interval timer (as the runtime runs one) interrupts every sleep; the
// sleep is resumed until the requested time has passed.
class InterruptedSleep : public testing::Test {
protected:
    void SetUp() override {
        struct sigaction action = {};
        action.sa_handler = count_alarm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the sleep returns early
        ASSERT_EQ(0, sigaction(SIGALRM, &action, &saved_));
        struct itimerval timer = {{0, 50000}, {0, 50000}};
        ASSERT_EQ(0, setitimer(ITIMER_REAL, &timer, nullptr));
    }
    void TearDown() override {
        struct itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &saved_, nullptr);
    }

private:
    struct sigaction saved_;
};

TEST_F(InterruptedSleep, SleepLastsTheRequestedTime) {
    for (double request : {0.4, 1.3}) {
        alarms = 0;
        double start = monotonic_seconds();
        sleep_seconds(request);
        double slept = monotonic_seconds() - start;
        EXPECT_GT(alarms, 0);
        EXPECT_GE(slept, request - 0.02) << request;
    }
}

TEST(SleepSeconds, NonPositiveAndNonFiniteRequestsReturn) {
    sleep_seconds(0);
    sleep_seconds(-3);
    sleep_seconds(std::numeric_limits<double>::quiet_NaN());
    sleep_seconds(-std::numeric_limits<double>::infinity());
    sleep_seconds(std::numeric_limits<double>::infinity());
}

}  // namespace
