// Whole tasks with a real guest: the stand-in runs the VM as a Linux
// machine in the emulator, so the init data really passes through the
// guest's floppy driver, a pause really stops the guest's clock, and a
// snapshot really brings back the guest's memory.
#include <filesystem>

#include "floppy/floppy_io.h"
#include "tests/e2e/real_guest_fixture.h"

namespace e2e {
namespace {

// The guest's side of the job: the kit's default task under the job's
// file names.
constexpr const char* counting_task =
    "STEPS=45\n"
    "HEARTBEAT=hb\n"
    ". /lib/kit/default-task.sh\n";

std::string real_guest_job() {
    return "<os_name>Linux26_64</os_name>\n"
           "<memory_size_mb>128</memory_size_mb>\n"
           "<enable_shared_directory/>\n"
           "<enable_floppyio/>\n"
           "<completion_trigger_file>done</completion_trigger_file>\n"
           "<heartbeat_filename>hb</heartbeat_filename>\n"
           "<fraction_done_filename>progress</fraction_done_filename>\n"
           "<trickle_trigger_file>trickle_1</trickle_trigger_file>\n"
           "<minimum_checkpoint_interval>10</minimum_checkpoint_interval>\n";
}

class RealGuestTaskTest : public RealGuestTest {
protected:
    std::vector<GUEST_STEP> steps() const { return parse_steps(slot_file("shared/steps")); }
    int last_step() const {
        std::vector<GUEST_STEP> s = steps();
        return s.empty() ? 0 : s.back().step;
    }
    // Waits until the guest has reported step `step` or a later one.
    void wait_for_step(int step) {
        EXPECT_TRUE(wait_until([&] { return last_step() >= step; }, event_limit))
            << "the guest did not reach step " << step << "\n"
            << slot_file("shared/steps") << diagnostics();
    }

    // Samples the VM process tree's CPU time until kelpvisor has reported
    // two new measurements, and checks each against the samples taken in
    // the poll before the report arrived.
    void expect_reported_cpu_time_of_the_vm_tree() {
        int pid = vm_process_id();
        ASSERT_GT(pid, 0) << read_file(vm_log_path());
        std::vector<std::pair<double, double>> samples;  // (time, tree CPU seconds)
        double reported = -1;
        int measurements = 0;
        bool done = wait_until(
            [&] {
                double now = monotonic_seconds();
                samples.emplace_back(now, proc_tree_cpu_seconds(pid));
                std::vector<RECORD> reports = events(is_event("status"));
                if (reports.empty()) return false;
                double value = number(reports.back(), "current_cpu_time");
                if (value == reported) return false;
                bool first_look = reported < 0;
                reported = value;
                if (first_look) return false;
                // Measured within the poll before the report, at most about
                // 1.5 s ago; the tree's time then lay between the two ends.
                double low = samples.back().second, high = samples.back().second;
                for (const auto& s : samples)
                    if (s.first >= now - 2) low = std::min(low, s.second);
                EXPECT_GE(value, low * 0.97 - 0.1) << "reported " << value << ", /proc " << low << ".." << high;
                EXPECT_LE(value, high * 1.03 + 0.1) << "reported " << value << ", /proc " << low << ".." << high;
                return ++measurements == 2;
            },
            event_limit);
        EXPECT_TRUE(done) << "no two CPU time measurements\n" << diagnostics();
        // The boot alone costs the emulator seconds of CPU.
        EXPECT_GT(reported, 1.0);
    }
};

TEST_F(RealGuestTaskTest, WholeTaskSuspendCheckpointAndRestartFromTheSnapshot) {
    write_job(real_guest_job());
    write_task_disk(counting_task);
    start({"--checkpoint-period", "10", "--max-restarts", "1"});

    // The guest's progress reaches the client (before it, kelpvisor
    // reports 0.001).
    wait_for([](const RECORD& r) { return is_event("status")(r) && number(r, "fraction_done") >= 0.02; },
             "a status report with the guest's progress");
    // The guest read the init data through its floppy drive.
    EXPECT_NE(slot_file("shared/init_data.txt").find(std::string("<result_name>") + result_name),
              std::string::npos)
        << slot_file("shared/init_data.txt");
    EXPECT_NE(read_file(vm_log_path()).find("Guest Log: kit: init data of"), std::string::npos);

    // A suspension stops the guest and its clock.
    wait_for_step(3);
    send("suspend");
    EXPECT_TRUE(wait_until([&] { return vm_info("VMState") == "paused"; }, event_limit)) << diagnostics();
    int paused_at = last_step();
    double suspended = monotonic_seconds();
    // The suspension lasts a while of wall time: well beyond a guest step.
    wait_until([&] { return monotonic_seconds() - suspended > 6; }, 10);
    EXPECT_LE(last_step(), paused_at + 1) << "the guest went on while paused";
    send("resume");
    wait_for_step(paused_at + 3);
    std::vector<GUEST_STEP> run = steps();
    for (size_t i = 1; i < run.size(); ++i) {
        EXPECT_LT(run[i].uptime - run[i - 1].uptime, 3) << "the guest clock ran on at step " << run[i].step;
    }

    expect_reported_cpu_time_of_the_vm_tree();

    // A checkpoint, then a quit a few steps later: the next run restores
    // the snapshot, so the guest goes on from the checkpoint's step.
    wait_for_log("Checkpoint completed.");
    int checkpoint_step = last_step();
    wait_for_step(checkpoint_step + 6);
    int quit_step = last_step();
    std::string boot_id = steps().back().boot_id;
    send("quit");
    wait_for(is_event("run_start", "run", "2"), "the second run");
    int resumed_step = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            int step = last_step();
            if (step >= quit_step || step == 0) return false;
            resumed_step = step;
            return true;
        },
        event_limit))
        << "the guest did not go back to its snapshot\n"
        << slot_file("shared/steps");
    EXPECT_GT(resumed_step, paused_at) << "the guest started again from the beginning";
    EXPECT_LE(resumed_step, checkpoint_step + 3);
    EXPECT_EQ(steps().back().boot_id, boot_id) << "the guest booted again";

    ASSERT_EQ(wait_exit(), 0) << diagnostics();
    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 2u) << diagnostics();
    EXPECT_EQ(field(ends[0], "outcome"), "temporary_exit");
    EXPECT_EQ(field(ends[1], "outcome"), "finished");
    EXPECT_EQ(field(ends[1], "finish_status"), "0");
    EXPECT_NE(slot_file("stderr.txt").find("Restore from previously saved snapshot."), std::string::npos);
    EXPECT_FALSE(events(is_event("trickle_up")).empty()) << diagnostics();
    std::string replay = slot_file("vbox_replay.txt");
    EXPECT_TRUE(in_order(replay, {" take velix_", " poweroff", " restorecurrent", " startvm "})) << replay;
    expect_vm_removed();
}

// The guest reads the floppy again and again; each message the host
// writes while it runs must reach it, however its kernel caches the drive.
constexpr const char* floppy_reader_task =
    ". /lib/kit/kit-lib.sh\n"
    "kit_write got \"\"\n"
    "tries=0\n"
    "while [ $tries -lt 300 ]; do\n"
    "    if message=$(floppyio --timeout 1 receive \"$FLOPPY\" 2>/dev/null); then\n"
    "        kit_append got \"$message\"\n"
    "        [ \"$message\" != last ] || break\n"
    "    fi\n"
    "    tries=$((tries + 1))\n"
    "done\n"
    "kit_write done \"0\\n0\\n\"\n";

TEST_F(RealGuestTest, GuestReadsEachMessageTheHostWritesToTheFloppyWhileItRuns) {
    write_job(real_guest_job());
    write_task_disk(floppy_reader_task);
    start({"--checkpoint-period", "600"});
    EXPECT_TRUE(wait_until([&] { return slot_has("shared/got"); }, event_limit)) << diagnostics();
    std::string image;
    for (const char* name : {"vm_floppy.img", "vm_floppy_0.img"})
        if (slot_has(name)) image = slot_ + "/" + name;
    ASSERT_FALSE(image.empty()) << diagnostics();

    for (const char* message : {"first rewrite", "second rewrite", "last"}) {
        FloppyIONS::FloppyIO host(image.c_str(), FloppyIONS::F_NOCREATE | FloppyIONS::F_NORESET);
        ASSERT_TRUE(host.ready()) << host.error_text;
        ASSERT_GT(host.send(message), 0);
        EXPECT_TRUE(wait_until([&] { return slot_file("shared/got").find(message) != std::string::npos; },
                               event_limit))
            << "the guest did not read \"" << message << "\"; it read:\n"
            << slot_file("shared/got") << read_file(vm_log_path());
    }
    EXPECT_EQ(wait_exit(), 0) << diagnostics();
    EXPECT_EQ(slot_file("shared/got"), "first rewrite\nsecond rewrite\nlast\n");
}

// The documentation's sample guest task, written for a guest that works in
// its mounted shared folder, runs unchanged as the real guest's task.
TEST_F(RealGuestTest, SampleGuestTaskFinishesWithStatusZero) {
    const std::string examples = KELP_SOURCE_DIR "/docs/examples/";
    std::string job = read_file(examples + "guest-task-job.xml");
    ASSERT_FALSE(job.empty());
    ASSERT_TRUE(write_file(slot_ + "/vbox_job.xml", job));
    ASSERT_TRUE(write_file(slot_ + "/task_input.txt", "8\n"));
    write_task_disk(read_file(examples + "guest-task.sh"));
    start({"--checkpoint-period", "600", "--user-name", "Ada"});
    ASSERT_EQ(wait_exit(), 0) << diagnostics();

    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 1u) << diagnostics();
    EXPECT_EQ(field(ends[0], "finish_status"), "0");
    EXPECT_EQ(slot_file("shared/result.txt"), "sum of 1..8 = 36 (for Ada)\n");
    EXPECT_EQ(events(is_event("trickle_up", "variety", "trickle_progress")).size(), 1u) << diagnostics();
    EXPECT_EQ(events(is_event("upload", "name", "partial_result.txt")).size(), 1u) << diagnostics();
    EXPECT_NE(slot_file("stderr.txt").find("VM Completion Message: Work done."), std::string::npos);
}

// The sample task through a temporary exit: the next run continues the
// VM from the snapshot, where the task waits for kelpvisor to take the
// file, and the task goes on from there instead of booting again.
TEST_F(RealGuestTest, SampleGuestTaskCarriesOnFromTheSnapshotAfterATemporaryExit) {
    const std::string examples = KELP_SOURCE_DIR "/docs/examples/";
    ASSERT_TRUE(write_file(slot_ + "/vbox_job.xml", read_file(examples + "guest-task-job.xml")));
    ASSERT_TRUE(write_file(slot_ + "/task_input.txt", "16\n12\n"));
    write_task_disk(read_file(examples + "guest-task.sh"));
    start({"--checkpoint-period", "600", "--user-name", "Ada", "--max-delay", "1", "--max-restarts", "1"});
    ASSERT_EQ(wait_exit(), 0) << diagnostics();

    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 2u) << diagnostics();
    EXPECT_EQ(field(ends[0], "outcome"), "temporary_exit");
    EXPECT_EQ(field(ends[1], "finish_status"), "0");
    EXPECT_EQ(slot_file("shared/result.txt"), "sum of 1..16 = 136 (for Ada)\n");
    std::string log = slot_file("stderr.txt");
    EXPECT_NE(log.find("Restore from previously saved snapshot."), std::string::npos) << log;
    // The guest booted once: the second run continued it.
    EXPECT_EQ(count_of(log, "Guest Log: kit: running"), 1) << log;
}

// A job without a floppy boots without the kernel's floppy errors, and a
// task that writes its files under a temporary name and renames them (as
// the guest protocol advises) leaves no noise and no temporary file.
TEST_F(RealGuestTest, NoFloppyErrorsAndNoTraceOfTemporaryNames) {
    std::string job = real_guest_job();
    job.erase(job.find("<enable_floppyio/>\n"), std::string("<enable_floppyio/>\n").size());
    write_job(job);
    write_task_disk(
        "i=0\n"
        "while [ $i -lt 40 ]; do\n"
        "    printf '%s\\n' $i > .progress.tmp && mv -f .progress.tmp progress\n"
        "    touch hb; i=$((i + 1)); sleep 0.1\n"
        "done\n"
        "printf '0\\n0\\n' > .done.tmp && mv -f .done.tmp done\n");
    start({"--checkpoint-period", "600"});
    ASSERT_EQ(wait_exit(), 0) << diagnostics();
    std::string log = slot_file("stderr.txt");
    EXPECT_EQ(log.find("fd0"), std::string::npos) << log;
    EXPECT_EQ(log.find("can't stat"), std::string::npos) << log;
    for (const auto& entry : std::filesystem::directory_iterator(slot_ + "/shared"))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

}  // namespace
}  // namespace e2e
