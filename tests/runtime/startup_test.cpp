#include <sys/time.h>

#include <string>

#include "runtime/runtime_state.h"
#include "runtime_fixture.h"

namespace {

class Startup : public SlotTest {};

struct STANDALONE_CASE {
    const char* name;
    const char* init_data;  // null: no init_data.xml
    const char* mmap_file;  // null: no velix_mmap_file
    const char* message;
};

const STANDALONE_CASE standalone_cases[] = {
    {"no init data", nullptr, nullptr, "Can't open init data file - running in standalone mode"},
    {"malformed init data", "<app_init_data>\n<slot>3</slot>\n", nullptr,
     "Can't parse init data file - running in standalone mode"},
    {"no segment file", "<app_init_data>\n<shm_key>-1</shm_key>\n</app_init_data>\n", nullptr,
     "Can't set up shared mem: -1. Will run in standalone mode."},
    {"segment file too small", "<app_init_data>\n<shm_key>-1</shm_key>\n</app_init_data>\n", "0123456789",
     "Can't set up shared mem: -1. Will run in standalone mode."},
    {"no System V segment", "<app_init_data>\n<shm_key>1262698495</shm_key>\n</app_init_data>\n", nullptr,
     "Can't set up shared mem: -1. Will run in standalone mode."},
};

// Every missing piece of the client leads to standalone mode: start-up
// still succeeds, the timer runs, and the heartbeat is not watched.
TEST_F(Startup, MissingClientGivesStandaloneMode) {
    for (const STANDALONE_CASE& c : standalone_cases) {
        SCOPED_TRACE(c.name);
        remove(path("init_data.xml").c_str());
        remove(path("velix_mmap_file").c_str());
        remove(path("stderr.txt").c_str());
        if (c.init_data) write_file(path("init_data.xml"), c.init_data);
        if (c.mmap_file) write_file(path("velix_mmap_file"), c.mmap_file);
        auto result = run_child([] {
            CHILD_CHECK(velix_init_with_options(wrapper_options()) == 0);
            CHILD_CHECK(velix_is_standalone() == 1);
            CHILD_CHECK(client_channels == nullptr);
            CHILD_CHECK(runtime_options.watch_heartbeat == 0);
            CHILD_CHECK(runtime_options.accept_control == 1);
            CHILD_CHECK(file_exists("velix_lockfile"));
            CHILD_CHECK(wait_until([] { return tick_count >= 3; }, 60));
            // Nothing is sent without a client, and that is not a failure.
            CHILD_CHECK(velix_report_status(1, 1, 0.5) == 0);
            return 0;
        });
        expect_exit(result, 0);
        std::string log = read_file(path("stderr.txt"));
        EXPECT_TRUE(has_runtime_line(log, c.message)) << log;
    }
}

TEST_F(Startup, DefaultCheckpointPeriodIsFiveMinutes) {
    auto result = run_child([] {
        CHILD_CHECK(velix_init_with_options(wrapper_options()) == 0);
        CHILD_CHECK(seconds_to_checkpoint == 300);
        CHILD_CHECK(velix_get_fraction_done() == -1);
        return 0;
    });
    expect_exit(result, 0);
}

TEST_F(Startup, AttachesToClientSegmentAndSeesInitData) {
    attached_slot("<wu_cpu_time>42.5</wu_cpu_time>\n<client_pid>0</client_pid>\n");
    ASSERT_TRUE(client->control_in.send("<quit/>"));
    auto result = run_child([] {
        CHILD_CHECK(velix_init_with_options(wrapper_options()) == 0);
        CHILD_CHECK(velix_is_standalone() == 0);
        CHILD_CHECK(client_channels != nullptr);
        CHILD_CHECK(runtime_options.watch_heartbeat == 1);
        double cpu = 0;
        velix_last_cpu_time(cpu);
        CHILD_CHECK(cpu == 42.5);
        CHILD_CHECK(checkpoint_cpu_time == 42.5);
        CHILD_CHECK(heartbeat_deadline == 300);
        APP_INIT_DATA copy;
        CHILD_CHECK(velix_copy_init_data(copy) == 0);
        CHILD_CHECK(copy.shm_key == -1);
        CHILD_CHECK(copy.wu_cpu_time == 42.5);
        // The runtime reads the channels from now on.
        CHILD_CHECK(wait_until([] { return velix_status.quit_request == 1; }, 30));
        return 0;
    });
    expect_exit(result, 0);
    EXPECT_FALSE(client->control_in.has_message());
}

// The worker reads the process's CPU time itself; with act_on_control
// clear (as in kelpvisor) no interval timer interrupts the main thread,
// while the runtime that suspends by itself keeps one to hold it.
TEST_F(Startup, WorkerSamplesCpuTimeWithoutIntervalTimer) {
    auto result = run_child([] {
        CHILD_CHECK(velix_init_with_options(wrapper_options()) == 0);
        itimerval timer;
        CHILD_CHECK(getitimer(ITIMER_REAL, &timer) == 0);
        CHILD_CHECK(timer.it_interval.tv_sec == 0 && timer.it_interval.tv_usec == 0);
        volatile double sink = 0;
        CHILD_CHECK(wait_until(
            [&] {
                for (int i = 0; i < 100000; i++) sink = sink + i;
                return worker_cpu_seconds() > 0;
            },
            30));
        return 0;
    });
    expect_exit(result, 0);
}

}  // namespace

namespace {

// In fork mode the original process watches a forked worker, which runs
// the application; the watcher finishes with the worker's status.
TEST_F(Startup, ForkModeFinishesWithWorkersStatus) {
    auto result = run_child(
        [] {
            CHILD_CHECK(velix_init_forking() == 0);
            // Only the worker gets here.
            CHILD_CHECK(runtime_options.primary_process == 0);
            CHILD_CHECK(runtime_options.report_status == 1);
            return 5;
        },
        60);
    expect_exit(result, 5);
    EXPECT_EQ("5\n", read_file(path("velix_finish_called")));
    EXPECT_FALSE(file_exists(path("velix_lockfile")));
}

// The watcher acts on every item of a control message: a quit or an abort
// behind a suspend or a resume still ends the worker and the watcher.
TEST_F(Startup, ForkModeQuitAndAbortEndWorkerAndWatcher) {
    struct END_CASE {
        const char* control;
        int status;
    };
    const END_CASE cases[] = {{"<quit/>", 0}, {"<suspend/><quit/>", 0}, {"<resume/><abort/>", 194}};
    for (const END_CASE& c : cases) {
        SCOPED_TRACE(c.control);
        attached_slot();
        remove(path("worker_running").c_str());
        pid_t child = start_child([] {
            velix_init_forking();
            mark("worker_running");
            wait_until([] { return false; }, 60);
            return 99;
        });
        ASSERT_TRUE(wait_until([&] { return file_exists(path("worker_running")); }, 30));
        ASSERT_TRUE(client->control_in.send(c.control));
        expect_exit(wait_child(child), c.status);
        EXPECT_FALSE(file_exists(path("velix_lockfile")));
    }
}

}  // namespace
