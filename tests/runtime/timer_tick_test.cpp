// The timer worker's passive core as plain values: what ticks do with the
// channels and the state at given ticks and CPU times, against a segment
// in memory, and how many whole seconds of ticks are due at a given time.
#include "runtime/timer_tick.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "runtime/runtime_state.h"
#include "runtime_fixture.h"

namespace {

const int keep = control_keep_running;

class TimerTick : public MemoryChannelsTest {
protected:
    // The state as start-up leaves it for the wrapper, with a task that
    // had used 100 s of CPU time before.
    void SetUp() override {
        MemoryChannelsTest::SetUp();
        runtime_options = wrapper_options();
        tick_count = 0;
        running_tick_count = 0;
        heartbeat_deadline = heartbeat_grace_ticks;
        init_client_pid = 0;
        critical_depth = 0;
        velix_status.no_heartbeat = 0;
        velix_status.suspended = 0;
        velix_status.quit_request = 0;
        velix_status.abort_request = 0;
        finishing = false;
        timer_idle = false;
        checkpoint_ready = false;
        seconds_to_checkpoint = 300;
        initial_cpu_time = 100;
        checkpoint_cpu_time = 100;
        fraction_done = -1;
    }

    // `count` whole seconds as a counting worker runs them; the first exit
    // status, or keep.
    int run_seconds(int count) {
        for (int i = 0; i < count; i++) {
            int status = run_timer_ticks(ticks_per_second, [] { return 0.0; });
            if (status != keep) return status;
        }
        return keep;
    }

    // What the client finds on `channel`, or "" if nothing.
    static std::string taken(SHM_CHANNEL& channel) {
        char text[SHM_TEXT_SIZE];
        return channel.receive(text) ? text : "";
    }
};

TEST_F(TimerTick, StatusIsReportedOnWholeSecondsWhileNotSuspended) {
    runtime_options.act_on_control = 1;
    runtime_options.report_status = 1;
    for (int tick = 1; tick < ticks_per_second; tick++) EXPECT_EQ(keep, run_timer_ticks(1, [] { return 2.5; }));
    EXPECT_EQ("", taken(area.status_out)) << "between seconds";
    EXPECT_EQ(keep, run_timer_ticks(1, [] { return 2.5; }));
    EXPECT_EQ(
        "<current_cpu_time>1.025000e+02</current_cpu_time>\n"
        "<checkpoint_cpu_time>1.000000e+02</checkpoint_cpu_time>\n",
        taken(area.status_out));
    EXPECT_EQ(102.5, last_cpu_time);

    velix_status.suspended = 1;
    EXPECT_EQ(keep, run_timer_ticks(ticks_per_second, [] { return 3.0; }));
    EXPECT_EQ("", taken(area.status_out)) << "suspended";
    EXPECT_EQ(20, tick_count);
    EXPECT_EQ(10, running_tick_count) << "suspended time is not run time";
}

// A heartbeat keeps the client alive for heartbeat_grace_ticks from the
// tick it came in; the first whole second after that, the client is lost.
TEST_F(TimerTick, ClientIsLostOneSecondAfterTheHeartbeatsGrace) {
    struct LOST_CASE {
        const char* name;
        bool act;
        int critical;
        int status;
        bool recorded;  // no_heartbeat
    };
    const LOST_CASE cases[] = {
        {"recorded only", false, 0, keep, true},
        {"acting runtime exits", true, 0, 0, false},
        {"critical section recorded", true, 1, keep, true},
    };
    for (const LOST_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        runtime_options.act_on_control = c.act;
        critical_depth = c.critical;
        ASSERT_TRUE(area.heartbeat_in.send("<heartbeat/>"));
        ASSERT_EQ(keep, run_seconds(1));
        EXPECT_EQ(ticks_per_second + heartbeat_grace_ticks, heartbeat_deadline);
        EXPECT_EQ(keep, run_seconds(heartbeat_grace_ticks / ticks_per_second));
        EXPECT_EQ(0, velix_status.no_heartbeat) << "within the grace";
        EXPECT_EQ(c.status, run_seconds(1));
        EXPECT_EQ(c.recorded, velix_status.no_heartbeat == 1);
    }
}

// A known client process is probed every ten seconds instead.
TEST_F(TimerTick, DeadClientProcessIsFoundByTheProbe) {
    pid_t client = fork();
    if (client == 0) _exit(0);
    ASSERT_GT(client, 0);
    waitpid(client, nullptr, 0);
    init_client_pid = client;
    runtime_options.act_on_control = 1;
    EXPECT_EQ(keep, run_seconds(9));
    EXPECT_EQ(0, run_seconds(1));
}

// Control messages are taken at every tick, not only on whole seconds.
TEST_F(TimerTick, ControlMessagesAreTakenAtEachTick) {
    struct CONTROL_CASE {
        const char* name;
        bool accept, act;
        int status;
        bool taken;
    };
    const CONTROL_CASE cases[] = {
        {"acting", true, true, abort_exit_status, true},
        {"recording", true, false, keep, true},
        {"not accepting", false, true, keep, false},
    };
    for (const CONTROL_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        runtime_options.accept_control = c.accept;
        runtime_options.act_on_control = c.act;
        ASSERT_EQ(keep, run_timer_ticks(1, [] { return 0.0; }));
        ASSERT_TRUE(area.control_in.send("<abort/>"));
        EXPECT_EQ(c.status, run_timer_ticks(1, [] { return 0.0; }));
        EXPECT_EQ(c.taken, !area.control_in.has_message());
        EXPECT_EQ(c.taken, velix_status.abort_request == 1);
    }
}

// Once the runtime finishes, ticks count no more time: the last report is
// tried until the client has taken the one before it, then ticks idle.
TEST_F(TimerTick, LastReportWaitsForAFreeChannelThenTicksIdle) {
    runtime_options.report_status = 1;
    finishing = true;
    fraction_done = 1;
    ASSERT_TRUE(area.status_out.send("earlier"));
    EXPECT_EQ(keep, run_timer_ticks(1, [] { return 5.0; }));
    EXPECT_FALSE(timer_idle);
    EXPECT_EQ("earlier", taken(area.status_out));
    EXPECT_EQ(keep, run_timer_ticks(1, [] { return 5.0; }));
    EXPECT_TRUE(timer_idle);
    EXPECT_EQ(
        "<current_cpu_time>1.050000e+02</current_cpu_time>\n"
        "<checkpoint_cpu_time>1.000000e+02</checkpoint_cpu_time>\n"
        "<fraction_done>1.000000e+00</fraction_done>\n",
        taken(area.status_out));
    EXPECT_EQ(keep, run_timer_ticks(ticks_per_second, [] { return 6.0; }));
    EXPECT_EQ("", taken(area.status_out));
    EXPECT_EQ(0, tick_count);
}

TEST(DueSeconds, WholeSecondsSinceTheCountCaughtUpWithinLimits) {
    struct DUE_CASE {
        double now;
        int seconds;
        double counted_to;
    };
    // The count has reached 100 s.
    const DUE_CASE cases[] = {
        {99, 0, 100},       // a clock behind the count
        {100.49, 0, 100},   // less than half a second
        {100.5, 1, 101},    // half a second counts as one
        {102.6, 3, 103},    // a late wake catches up
        {106.4, 6, 106},    // as far as the catch-up goes
        {106.6, 1, 106.6},  // a stall: one, then counted from now
    };
    for (const DUE_CASE& c : cases) {
        DUE_SECONDS due = due_seconds(c.now, 100);
        EXPECT_EQ(c.seconds, due.seconds) << "now " << c.now;
        EXPECT_EQ(c.counted_to, due.counted_to) << "now " << c.now;
    }
}

}  // namespace
