#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "runtime/runtime_state.h"
#include "runtime_fixture.h"
#include "support/error_codes.h"
#include "support/proc_util.h"

namespace {

class TimerWorker : public SlotTest {};

// With act_on_control clear, requests only change the status record and
// the process keeps running; one message may carry several requests.
TEST_F(TimerWorker, ControlRequestsOnlySetStatusFlags) {
    attached_slot();
    pid_t child = start_child([] {
        CHILD_CHECK(velix_init_with_options(wrapper_options()) == 0);
        CHILD_CHECK(wait_until([] { return velix_status.suspended && velix_status.quit_request; }, 30));
        CHILD_CHECK(!velix_status.abort_request);
        // Suspended time does not count as run time.
        int running = running_tick_count;
        int ticks = tick_count;
        CHILD_CHECK(wait_until([&] { return tick_count >= ticks + 10; }, 30));
        CHILD_CHECK(running_tick_count <= running + 1);
        mark("suspend_checked");
        CHILD_CHECK(wait_until(
            [] { return !velix_status.suspended && velix_status.abort_request && velix_status.reread_app_info; },
            30));
        CHILD_CHECK(velix_status.quit_request);
        CHILD_CHECK(wait_until([&] { return running_tick_count >= running + 5; }, 30));
        return 0;
    });
    ASSERT_TRUE(client->control_in.send("<suspend/><quit/>"));
    ASSERT_TRUE(wait_until([&] { return file_exists(path("suspend_checked")); }, 30));
    ASSERT_TRUE(client->control_in.send("<resume/>\n<abort/>\n<reread_app_info/>"));
    expect_exit(wait_child(child), 0);
}

TEST_F(TimerWorker, HeartbeatMessagesSetSizesAndNetworkState) {
    attached_slot();
    pid_t child = start_child([] {
        CHILD_CHECK(velix_init_with_options(wrapper_options()) == 0);
        CHILD_CHECK(wait_until([] { return velix_status.network_suspended == 1; }, 30));
        CHILD_CHECK(velix_status.wss == 1.5e6);
        CHILD_CHECK(velix_status.max_wss == 2e6);
        int deadline = heartbeat_deadline;
        CHILD_CHECK(deadline > 300);
        mark("first_checked");
        // A message without "<heartbeat/>": network state reset, deadline
        // kept, numbers that are not finite ignored.
        CHILD_CHECK(wait_until([] { return velix_status.network_suspended == 0; }, 30));
        CHILD_CHECK(heartbeat_deadline == deadline);
        CHILD_CHECK(velix_status.wss == 1.5e6);
        CHILD_CHECK(velix_status.max_wss == 2e6);
        mark("second_checked");
        // The integer form of the network element; the flag is the last item read.
        CHILD_CHECK(wait_until([] { return velix_status.wss == 7 && velix_status.network_suspended == 1; }, 30));
        return 0;
    });
    ASSERT_TRUE(client->heartbeat_in.send("<heartbeat/><wss> 1.5e6</wss><max_wss>2e6</max_wss><suspend_network/>"));
    ASSERT_TRUE(wait_until([&] { return file_exists(path("first_checked")); }, 30));
    ASSERT_TRUE(client->heartbeat_in.send("<wss>abc</wss><max_wss>inf</max_wss>"));
    ASSERT_TRUE(wait_until([&] { return file_exists(path("second_checked")); }, 30));
    ASSERT_TRUE(client->heartbeat_in.send("<heartbeat/><wss>7</wss><suspend_network>1</suspend_network>"));
    expect_exit(wait_child(child), 0);
}

pid_t dead_process() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// A known client process is probed every 10 s; its death is noticed long
// before the heartbeat deadline of 30 s would matter.
TEST_F(TimerWorker, DeadClientProcessIsNoticedByProbe) {
    attached_slot("<client_pid>" + std::to_string(dead_process()) + "</client_pid>\n");
    auto result = run_child([] {
        velix_set_timer_callback(record_lost_client);
        CHILD_CHECK(velix_init_with_options(wrapper_options()) == 0);
        CHILD_CHECK(wait_until([] { return lost_client_tick != 0; }, 30));
        CHILD_CHECK(lost_client_tick == 100);
        return 0;
    });
    expect_exit(result, 0);
    std::string log = read_file(path("stderr.txt"));
    EXPECT_TRUE(has_runtime_line(log, "VELIX client no longer exists - exiting")) << log;
    EXPECT_TRUE(has_runtime_line(log, "timer handler: client dead, exiting")) << log;
}

// With act_on_control set, the runtime itself ends the process.
TEST_F(TimerWorker, ActingRuntimeExitsOnLostClientQuitAndAbort) {
    struct EXIT_CASE {
        const char* control;  // null: the client process is gone
        int status;
    };
    const EXIT_CASE cases[] = {{nullptr, 0}, {"<quit/>", 0}, {"<abort/>", 194}};
    const std::string dead_client = "<client_pid>" + std::to_string(dead_process()) + "</client_pid>\n";
    for (const EXIT_CASE& c : cases) {
        SCOPED_TRACE(c.control ? c.control : "lost client");
        attached_slot(c.control ? "" : dead_client);
        if (c.control) {
            ASSERT_TRUE(client->control_in.send(c.control));
        }
        auto result = run_child([] {
            RUNTIME_OPTIONS options = wrapper_options();
            options.act_on_control = 1;
            CHILD_CHECK(velix_init_with_options(options) == 0);
            wait_until([] { return false; }, 30);
            return 99;
        });
        expect_exit(result, c.status);
        EXPECT_FALSE(file_exists(path("velix_lockfile")));
    }
}

// A quit inside a critical section waits for its end: the program's own
// section, or the one a due checkpoint holds however often it was asked.
void hold_own_section() {
    velix_enter_critical();
}
void end_own_section() {
    velix_leave_critical();
}
void hold_checkpoint_section() {
    wait_until([] { return velix_checkpoint_due() == 1; }, 30);
    velix_checkpoint_due();
    velix_checkpoint_due();
}
void end_checkpoint_section() {
    velix_checkpoint_done();
}

TEST_F(TimerWorker, QuitInsideCriticalSectionWaitsForItsEnd) {
    struct SECTION_CASE {
        const char* name;
        void (*hold)();
        void (*end)();
    };
    const SECTION_CASE cases[] = {
        {"own section", hold_own_section, end_own_section},
        {"due checkpoint", hold_checkpoint_section, end_checkpoint_section},
    };
    for (const SECTION_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        remove(path("in_critical").c_str());
        remove(path("still_running").c_str());
        attached_slot("<checkpoint_period>1</checkpoint_period>\n");
        pid_t child = start_child([&] {
            RUNTIME_OPTIONS options = wrapper_options();
            options.act_on_control = 1;
            CHILD_CHECK(velix_init_with_options(options) == 0);
            c.hold();
            CHILD_CHECK(critical_depth == 1);
            mark("in_critical");
            CHILD_CHECK(wait_until([] { return velix_status.quit_request == 1; }, 30));
            int ticks = tick_count;
            CHILD_CHECK(wait_until([&] { return tick_count >= ticks + 3; }, 30));
            mark("still_running");
            c.end();
            return 99;
        });
        ASSERT_TRUE(wait_until([&] { return file_exists(path("in_critical")); }, 30));
        ASSERT_TRUE(client->control_in.send("<quit/>"));
        expect_exit(wait_child(child), 0);
        EXPECT_TRUE(file_exists(path("still_running")));
    }
}

TEST_F(TimerWorker, CheckpointIsDueAfterPeriodUntilDone) {
    attached_slot("<checkpoint_period>2</checkpoint_period>\n<wu_cpu_time>10</wu_cpu_time>\n");
    auto result = run_child([] {
        CHILD_CHECK(velix_init_with_options(wrapper_options()) == 0);
        int first = 0;
        CHILD_CHECK(wait_until(
            [&] {
                if (!velix_checkpoint_due()) return false;
                first = tick_count;
                return true;
            },
            30));
        CHILD_CHECK(first >= 20 && first < 40);
        CHILD_CHECK(critical_depth == 1);
        // Still due; asking again keeps the one critical section, which
        // the checkpoint leaves.
        CHILD_CHECK(velix_checkpoint_due() == 1);
        CHILD_CHECK(critical_depth == 1);
        CHILD_CHECK(velix_checkpoint_done() == 0);
        CHILD_CHECK(critical_depth == 0);
        int done = tick_count;
        CHILD_CHECK(velix_checkpoint_due() == 0);
        double cpu = 0;
        velix_last_cpu_time(cpu);
        CHILD_CHECK(cpu >= 10 && checkpoint_cpu_time == cpu);
        int second = 0;
        CHILD_CHECK(wait_until(
            [&] {
                if (!velix_checkpoint_due()) return false;
                second = tick_count;
                return true;
            },
            30));
        CHILD_CHECK(second > done + 10 && second <= done + 40);
        return 0;
    });
    expect_exit(result, 0);
}

// The periodic form maps the fraction onto the task's share of the work.
TEST_F(TimerWorker, PeriodicStatusReport) {
    attached_slot(
        "<fraction_done_start>0.2</fraction_done_start>\n<fraction_done_end>0.6</fraction_done_end>\n"
        "<wu_cpu_time>100</wu_cpu_time>\n");
    pid_t child = start_child([] {
        RUNTIME_OPTIONS options = wrapper_options();
        options.report_status = 1;
        velix_set_fraction_done(0.5);
        velix_set_bytes_transferred(1024, 0);
        velix_want_network();
        CHILD_CHECK(velix_init_with_options(options) == 0);
        // Start-up resets the fraction; set it again.
        velix_set_fraction_done(0.5);
        CHILD_CHECK(wait_until([] { return file_exists("report_checked"); }, 30));
        return 0;
    });
    std::string report;
    ASSERT_TRUE(wait_until(
        [&] {
            report = take_message(client->status_out);
            return report.find("<fraction_done>") != std::string::npos;
        },
        30))
        << report;
    mark(path("report_checked").c_str());
    const char* form =
        "<current_cpu_time>1.00####e+02</current_cpu_time>\n"
        "<checkpoint_cpu_time>1.000000e+02</checkpoint_cpu_time>\n"
        "<want_network>1</want_network>\n"
        "<fraction_done>4.000000e-01</fraction_done>\n"
        "<bytes_sent>1024.000000</bytes_sent>\n";
    EXPECT_TRUE(like(report, form)) << report;
    expect_exit(wait_child(child), 0);
}

// The reported form passes the values unchanged; a report the client has
// not taken yet blocks the next one; the same figures again give the same
// text, a changed one a new text.
TEST_F(TimerWorker, ReportedStatusAndFullChannel) {
    attached_slot("<fraction_done_start>0.2</fraction_done_start>\n");
    pid_t child = start_child([] {
        CHILD_CHECK(velix_init_with_options(wrapper_options()) == 0);
        CHILD_CHECK(velix_report_status_full(12.5, 10, 0.5, 4321, 0, 2048) == 0);
        CHILD_CHECK(velix_report_status(1, 1, 1) == E_SYS_WRITE);
        mark("sent_twice");
        CHILD_CHECK(wait_until([] { return !client_channels->status_out.has_message(); }, 30));
        CHILD_CHECK(velix_report_status(1, 2, 0.25) == 0);
        // The same figures again, then one of them changed.
        CHILD_CHECK(wait_until([] { return !client_channels->status_out.has_message(); }, 30));
        CHILD_CHECK(velix_report_status(1, 2, 0.25) == 0);
        CHILD_CHECK(wait_until([] { return !client_channels->status_out.has_message(); }, 30));
        CHILD_CHECK(velix_report_status(1, 2, 0.75) == 0);
        return 0;
    });
    ASSERT_TRUE(wait_until([&] { return file_exists(path("sent_twice")); }, 30));
    EXPECT_EQ(
        "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
        "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
        "<fraction_done>5.000000e-01</fraction_done>\n"
        "<other_pid>4321</other_pid>\n"
        "<bytes_received>2048.000000</bytes_received>\n",
        take_message(client->status_out));
    auto report = [](const char* fraction) {
        return std::string("<current_cpu_time>1.000000e+00</current_cpu_time>\n"
                           "<checkpoint_cpu_time>2.000000e+00</checkpoint_cpu_time>\n<fraction_done>") +
               fraction + "</fraction_done>\n";
    };
    EXPECT_EQ(report("2.500000e-01"), take_message(client->status_out));
    EXPECT_EQ(report("2.500000e-01"), take_message(client->status_out));
    EXPECT_EQ(report("7.500000e-01"), take_message(client->status_out));
    expect_exit(wait_child(child), 0);
}

// The URL goes first; the address follows once the client has taken it.
TEST_F(TimerWorker, GraphicsAddressesFollowEachOther) {
    attached_slot();
    pid_t child = start_child([] {
        CHILD_CHECK(velix_init_with_options(wrapper_options()) == 0);
        velix_set_remote_desktop_addr("localhost:3389");
        velix_set_web_graphics_url("http://localhost:8080");
        CHILD_CHECK(wait_until([] { return file_exists("graphics_checked"); }, 30));
        return 0;
    });
    EXPECT_EQ("<web_graphics_url>http://localhost:8080</web_graphics_url>", take_message(client->graphics_out));
    EXPECT_EQ("<remote_desktop_addr>localhost:3389</remote_desktop_addr>", take_message(client->graphics_out));
    mark(path("graphics_checked").c_str());
    expect_exit(wait_child(child), 0);
}

// Voluntary context switches of the calling thread so far.
long own_context_switches() {
    std::string status = read_file("/proc/thread-self/status");
    size_t at = status.find("\nvoluntary_ctxt_switches:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 26);
}

// Without act_on_control the worker wakes once a second (ten ticks at a
// time), not ten times: its callback never sees a tick between seconds,
// and three seconds cost the worker a handful of context switches.
TEST_F(TimerWorker, TimerCallbackRunsOncePerSecond) {
    attached_slot();
    auto result = run_child([] {
        static std::atomic<int> calls{0};
        static std::atomic<int> odd_ticks{0};
        static std::atomic<long> switches_at_first{-1}, switches_at_fourth{-1};
        velix_set_timer_callback([] {
            int call = ++calls;
            if (tick_count % 10 != 0) ++odd_ticks;
            if (call == 1) switches_at_first = own_context_switches();
            if (call == 4) switches_at_fourth = own_context_switches();
        });
        CHILD_CHECK(velix_init_with_options(wrapper_options()) == 0);
        CHILD_CHECK(wait_until([] { return calls >= 4; }, 30));
        CHILD_CHECK(odd_ticks == 0);
        CHILD_CHECK(switches_at_first >= 0 && switches_at_fourth - switches_at_first <= 9);
        return 0;
    });
    expect_exit(result, 0);
}

// Voluntary context switches of the process's other thread (the worker).
long worker_context_switches() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    std::string worker;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.' && atoi(entry->d_name) != getpid()) worker = entry->d_name;
    }
    closedir(tasks);
    std::string status = read_file("/proc/self/task/" + worker + "/status");
    size_t at = status.find("\nvoluntary_ctxt_switches:");
    return worker.empty() || at == std::string::npos ? -1 : atol(status.c_str() + at + 26);
}

// While the program takes the client's messages once a second, its calls
// count the seconds and the worker only looks every few seconds; when the
// calls stop, the worker counts each second again.
TEST_F(TimerWorker, ProgramCallsCountTheSecondsWhileTheyComeAndTheWorkerAfter) {
    attached_slot();
    auto result = run_child([] {
        static std::atomic<int> calls{0}, calls_in_worker{0};
        static const pid_t main_thread = getpid();
        velix_set_timer_callback([] {
            ++calls;
            if (gettid() != main_thread) ++calls_in_worker;
        });
        CHILD_CHECK(velix_init_with_options(wrapper_options()) == 0);
        long switches_before = worker_context_switches();
        int ticks_before = tick_count;
        double began = monotonic_seconds();
        for (int poll = 0; poll < 12; poll++) {
            sleep_seconds(1);
            velix_take_client_messages();
        }
        double seconds = monotonic_seconds() - began;
        // Each second counted once, whichever thread counted it.
        CHILD_CHECK(std::abs((tick_count - ticks_before) / 10.0 - seconds) <= 2);
        CHILD_CHECK(switches_before >= 0 && worker_context_switches() - switches_before <= 6);
        int in_worker = calls_in_worker;
        CHILD_CHECK(wait_until([&] { return calls_in_worker >= in_worker + 3; }, 30));
        return 0;
    });
    expect_exit(result, 0);
}

// An exit from the main thread waits for the worker's tick in progress to
// end, so that the tick never runs on while the globals are destroyed.
TEST_F(TimerWorker, AnExitWaitsForTheWorkersTickInProgress) {
    attached_slot();
    pid_t child = start_child([]() -> int {
        velix_set_timer_callback([] {
            static bool first = true;
            if (!first) return;
            first = false;
            mark("in_tick");
            sleep_seconds(0.5);
            mark("tick_ended");
        });
        CHILD_CHECK(velix_init_with_options(wrapper_options()) == 0);
        CHILD_CHECK(wait_until([] { return file_exists("in_tick"); }, 30));
        velix_end_process(0);
    });
    expect_exit(wait_child(child), 0);
    EXPECT_TRUE(file_exists(path("tick_ended")));
}

// The program takes the client's messages itself when it reads the status:
// what was sent before the call is in velix_status when it returns.
TEST_F(TimerWorker, ProgramTakesClientMessagesWhenItReadsTheStatus) {
    attached_slot();
    pid_t child = start_child([] {
        CHILD_CHECK(velix_init_with_options(wrapper_options()) == 0);
        mark("started");
        CHILD_CHECK(wait_until([] { return file_exists("sent"); }, 30));
        int before = tick_count;
        velix_take_client_messages();
        CHILD_CHECK(velix_status.suspended && velix_status.quit_request);
        CHILD_CHECK(velix_status.wss == 3e6);
        CHILD_CHECK(heartbeat_deadline >= before + heartbeat_grace_ticks);
        return 0;
    });
    ASSERT_TRUE(wait_until([&] { return file_exists(path("started")); }, 30));
    ASSERT_TRUE(client->control_in.send("<suspend/><quit/>"));
    ASSERT_TRUE(client->heartbeat_in.send("<heartbeat/><wss>3e6</wss>"));
    std::ofstream(path("sent")).put('\n');
    expect_exit(wait_child(child), 0);
}

}  // namespace

namespace {

std::atomic<long> main_progress{0};
std::atomic<int> held_seconds{0};
long progress_seen = -1;  // timer worker only

// Runs in the worker once a second: counts seconds in which the main
// thread made no progress while suspended.
void watch_main_thread() {
    if (!velix_status.suspended) {
        progress_seen = -1;
        return;
    }
    long now = main_progress;
    if (now == progress_seen && ++held_seconds == 2) mark("held");
    progress_seen = now;
}

// With act_on_control set, a suspend holds the main thread until resume.
TEST_F(TimerWorker, ActingRuntimeHoldsMainThreadWhileSuspended) {
    attached_slot();
    pid_t child = start_child([] {
        RUNTIME_OPTIONS options = wrapper_options();
        options.act_on_control = 1;
        velix_set_timer_callback(watch_main_thread);
        CHILD_CHECK(velix_init_with_options(options) == 0);
        mark("started");
        while (!file_exists("finish")) ++main_progress;
        CHILD_CHECK(held_seconds >= 2);
        CHILD_CHECK(!velix_status.suspended);
        return 0;
    });
    ASSERT_TRUE(wait_until([&] { return file_exists(path("started")); }, 30));
    ASSERT_TRUE(client->control_in.send("<suspend/>"));
    ASSERT_TRUE(wait_until([&] { return file_exists(path("held")); }, 30));
    ASSERT_TRUE(client->control_in.send("<resume/>"));
    ASSERT_TRUE(wait_taken(client->control_in));
    mark(path("finish").c_str());
    expect_exit(wait_child(child), 0);
}

}  // namespace
