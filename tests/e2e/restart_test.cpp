// Tasks that stop and are started again by the client in the same slot:
// the VM stays registered between the runs and the second run continues
// from the snapshot or the saved state the first one left.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class RestartTest : public KelpvisorE2eTest {
protected:
    // Starts the task and waits until its VM has been measured for CPU time
    // (a checkpoint taken from then on carries CPU time, which is what makes
    // the next run restore the snapshot); the guest clock at that moment.
    double start_and_wait_for_cpu_time(const std::vector<std::string>& options) {
        start(options);
        wait_for([](const RECORD& r) { return is_event("status")(r) && number(r, "current_cpu_time") > 0; },
                 "a status report with CPU time");
        return atof(vm_info("guestclock").c_str());
    }

    // Waits for the second run and its VM to run. The restored VM carries
    // on from the snapshot instead of booting afresh: its guest clock is not
    // behind `clock_before`.
    void expect_second_run_restored(double clock_before) {
        wait_for(is_event("run_start", "run", "2"), "the second run");
        wait_until([&] { return vm_info("VMState") == "running"; }, event_limit);
        EXPECT_GE(atof(vm_info("guestclock").c_str()), clock_before);
    }

    // Finishes the second run through the completion trigger once it runs.
    void complete_second_run() {
        wait_for([](const RECORD& r) { return is_event("status")(r) && field(r, "run") == "2"; },
                 "a status report of the second run");
        write_shared("done", "0\n0\n");
        ASSERT_EQ(wait_exit(), 0) << diagnostics();
    }
};

TEST_F(RestartTest, TemporaryExitTriggerSnapshotsAndTheNextRunRestores) {
    write_job(basic_job());
    write_guest("heartbeat hb 1\ncpu 20\n");
    double clock_before = start_and_wait_for_cpu_time({"--checkpoint-period", "600", "--max-restarts", "1"});
    write_shared("later", "5\n0\nback soon\n");
    expect_second_run_restored(clock_before);
    // The first run took the trigger away.
    EXPECT_FALSE(slot_has("shared/later"));
    complete_second_run();

    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 2u) << diagnostics();
    EXPECT_EQ(field(ends[0], "outcome"), "temporary_exit");
    EXPECT_EQ(field(ends[0], "delay"), "5");
    EXPECT_EQ(field(ends[0], "reason"), "");  // no notice flag, so no reason
    EXPECT_EQ(field(ends[1], "outcome"), "finished");
    EXPECT_EQ(field(ends[1], "finish_status"), "0");

    std::string log = slot_file("stderr.txt");
    EXPECT_EQ(count_of(log, "VM Temporary Exit File Detected."), 1) << log;
    EXPECT_NE(log.find("Restore from previously saved snapshot."), std::string::npos) << log;
    std::string checkpoint = slot_file("vbox_checkpoint.xml");
    EXPECT_GT(xml_number(checkpoint, "cpu_time"), 0) << checkpoint;
    std::string replay = slot_file("vbox_replay.txt");
    EXPECT_EQ(count_of(replay, " createvm "), 1) << replay;
    EXPECT_TRUE(in_order(replay, {" take velix_", " poweroff", " restorecurrent", " startvm "})) << replay;
    expect_vm_removed();
}

// Each guest log line reaches stderr.txt once: the second run relays
// neither the first run's lines again nor loses its own, whose stamps in
// the new VM log start again from 0.
TEST_F(RestartTest, EachRunRelaysOnlyItsOwnGuestLines) {
    write_job(basic_job());
    write_guest(
        "heartbeat hb 1\n"
        "cpu 20\n"
        "at 1 log first run begins\n"
        "at 11 log first run ends\n"
        "at 18 log second run\n"
        "at 19 file done 0\\n0\\n\n");
    double clock_before = start_and_wait_for_cpu_time({"--checkpoint-period", "600", "--max-restarts", "1"});
    wait_until([&] { return count_of(slot_file("stderr.txt"), "Guest Log: first run ends") > 0; }, event_limit);
    write_shared("later", "1\n0\n");
    expect_second_run_restored(clock_before);
    ASSERT_EQ(wait_exit(), 0) << diagnostics();
    ASSERT_EQ(events(is_event("run_end")).size(), 2u) << diagnostics();

    std::string log = slot_file("stderr.txt");
    EXPECT_EQ(count_of(log, "Guest Log: first run begins"), 1) << log;
    EXPECT_EQ(count_of(log, "Guest Log: first run ends"), 1) << log;
    EXPECT_EQ(count_of(log, "Guest Log: second run"), 1) << log;
}

// The saved state is newer than the snapshot taken just before it: the
// next run starts the VM from it without restoring the snapshot.
TEST_F(RestartTest, QuitWithSavedStateRestartsFromTheSavedState) {
    write_job(basic_job() + "<enable_vm_savestate_usage/>\n");
    write_guest("heartbeat hb 1\ncpu 20\n");
    double clock_before = start_and_wait_for_cpu_time({"--checkpoint-period", "600", "--max-restarts", "1"});
    send("quit");
    expect_second_run_restored(clock_before);
    complete_second_run();

    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 2u) << diagnostics();
    // A quit ends in a temporary exit of a day without a reason.
    EXPECT_EQ(field(ends[0], "outcome"), "temporary_exit");
    EXPECT_EQ(field(ends[0], "delay"), "86400");
    EXPECT_EQ(field(ends[1], "outcome"), "finished");
    std::string replay = slot_file("vbox_replay.txt");
    EXPECT_TRUE(in_order(replay, {" take velix_", " savestate", " startvm "})) << replay;
    EXPECT_FALSE(in_order(replay, {" savestate", " restorecurrent"})) << replay;
    std::string log = slot_file("stderr.txt");
    EXPECT_EQ(count_of(log, "Client quit request detected; stopping the VM for a later restart."), 1) << log;
}

// The host refuses the start of the saved VM (another hypervisor holds
// VT-x): the saved state is kept, and once the host is mended the task goes
// on from it, neither discarded nor replaced by the snapshot.
TEST_F(RestartTest, ASavedStateOutlivesAStartTheHostRefuses) {
    write_job(basic_job() + "<enable_vm_savestate_usage/>\n");
    write_guest("heartbeat hb 1\ncpu 20\n");
    double clock_before = start_and_wait_for_cpu_time(
        {"--checkpoint-period", "600", "--max-restarts", "2", "--max-delay", "3"});
    set_scenario("startvm_error = VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE).\n");
    send("quit");
    wait_for(is_event("run_end", "run", "2"), "the end of the refused second run");
    set_scenario("");
    wait_for(is_event("run_start", "run", "3"), "the third run");
    wait_until([&] { return vm_info("VMState") == "running"; }, event_limit);
    EXPECT_GE(atof(vm_info("guestclock").c_str()), clock_before);
    wait_for([](const RECORD& r) { return is_event("status")(r) && field(r, "run") == "3"; },
             "a status report of the third run");
    write_shared("done", "0\n0\n");
    ASSERT_EQ(wait_exit(), 0) << diagnostics();

    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 3u) << diagnostics();
    EXPECT_EQ(field(ends[1], "outcome"), "temporary_exit");
    EXPECT_EQ(field(ends[2], "outcome"), "finished");
    std::string replay = slot_file("vbox_replay.txt");
    EXPECT_EQ(count_of(replay, " discardstate "), 0) << replay;
    EXPECT_FALSE(in_order(replay, {" savestate", " restorecurrent"})) << replay;
    EXPECT_EQ(count_of(replay, " startvm "), 3) << replay;
    std::string log = slot_file("stderr.txt");
    EXPECT_EQ(count_of(log, "discarding the saved state"), 0) << log;
    EXPECT_EQ(count_of(log, "NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware "
                            "acceleration"),
              1)
        << log;
}

// The start after a restart fails once, with VirtualBox's general E_FAIL
// or with its service unreachable: it is tried again, and the task goes on
// from its checkpoint to its end.
class FirstStartFailsTest : public RestartTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FirstStartFailsTest, TheStartIsTriedAgainAndTheTaskFinishesFromItsCheckpoint) {
    write_job(basic_job());
    write_guest("heartbeat hb 1\ncpu 20\n");
    double clock_before = start_and_wait_for_cpu_time({"--checkpoint-period", "600", "--max-restarts", "1"});
    set_scenario(std::string("fail = 1 startvm ") + GetParam() + "\n");
    write_shared("later", "1\n0\n");
    expect_second_run_restored(clock_before);
    complete_second_run();

    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 2u) << diagnostics();
    EXPECT_EQ(field(ends[1], "outcome"), "finished");
    EXPECT_EQ(field(ends[1], "finish_status"), "0");
    std::string log = slot_file("stderr.txt");
    EXPECT_TRUE(in_order(log, {"Restore from previously saved snapshot.", "Error in start VM for VM: ",
                               "The VM's start failed (", "Successfully started VM."}))
        << log;
    std::string replay = slot_file("vbox_replay.txt");
    EXPECT_TRUE(in_order(replay, {" take velix_", " restorecurrent", " startvm ", " startvm "})) << replay;
    EXPECT_EQ(count_of(replay, " startvm "), 3) << replay;
    expect_vm_removed();
}

INSTANTIATE_TEST_SUITE_P(Failures, FirstStartFailsTest, ::testing::Values("0x80004005", "RPC_S_SERVER_UNAVAILABLE"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[0] == '0' ? "GeneralFailure" : "ServiceUnavailable");
                         });

// A checkpoint whose file cannot be written (its temporary name blocked by
// a directory, as a full disk would) is not reported to the client; after
// a kill the next run starts from the last checkpoint that was written, so
// the checkpoint CPU time the client hears never goes back.
TEST_F(RestartTest, ACheckpointWhoseFileFailedIsNotReportedSoItsCpuTimeNeverGoesBack) {
    // Checkpoints more than ten polls apart, so that the VM's CPU time has
    // been measured anew between two of them.
    write_job(basic_job() + "<minimum_checkpoint_interval>12</minimum_checkpoint_interval>\n");
    write_guest("heartbeat hb 1\ncpu 20\n");
    start({"--checkpoint-period", "5", "--restart-crashed", "--max-restarts", "1"});
    wait_for([](const RECORD& r) { return is_event("status")(r) && number(r, "checkpoint_cpu_time") > 0; },
             "a report with checkpoint CPU time");
    std::string blocked = slot_ + "/vbox_checkpoint.xml.tmp";
    ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
    // The blocked checkpoint has been tried, and the client has had
    // reports since.
    auto tried = [&] {
        std::string log = slot_file("stderr.txt");
        size_t second = log.find("Creating new snapshot for VM.", log.find("Creating new snapshot for VM.") + 1);
        return second != std::string::npos && (log.find("Checkpoint completed.", second) != std::string::npos ||
                                                log.find("ERROR: Could not write", second) != std::string::npos);
    };
    ASSERT_TRUE(wait_until(tried, event_limit)) << diagnostics();
    size_t reports = events(is_event("status")).size();
    ASSERT_TRUE(wait_until([&] { return events(is_event("status")).size() >= reports + 3; }, event_limit));
    ASSERT_EQ(rmdir(blocked.c_str()), 0);
    int pid = 0;
    for (const RECORD& r : events(is_event("run_start"))) pid = atoi(field(r, "pid").c_str());
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
    complete_second_run();

    double reported = 0;
    for (const RECORD& r : events(is_event("status"))) {
        double cpu = number(r, "checkpoint_cpu_time");
        EXPECT_GE(cpu, reported) << "run " << field(r, "run") << "\n" << diagnostics();
        reported = std::max(reported, cpu);
    }
    std::string log = slot_file("stderr.txt");
    size_t failed = log.find("ERROR: Could not write vbox_checkpoint.xml: Is a directory");
    ASSERT_NE(failed, std::string::npos) << log;
    size_t snapshot = log.rfind("Creating new snapshot for VM.", failed);
    ASSERT_NE(snapshot, std::string::npos) << log;
    EXPECT_EQ(log.substr(snapshot, failed - snapshot).find("Checkpoint completed."), std::string::npos) << log;
    EXPECT_NE(log.find("Restore from previously saved snapshot."), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
