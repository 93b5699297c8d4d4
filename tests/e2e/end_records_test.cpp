// The end of a task as the slot keeps it between runs: a temporary exit
// whose marker cannot be written (here a folder in the marker's place, as
// a full disk or a read-only remount would refuse it) never turns into a
// finish, and the next run ends as the first should have; a record left by
// another task in the same slot is not taken for this task's end.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class EndRecordsTest : public KelpvisorE2eTest {
protected:
    // The session's only run ended as `outcome` with kelpvisor's exit
    // status `exit_status`.
    std::vector<RECORD> expect_one_end(const char* outcome, int exit_status) {
        std::vector<RECORD> ends = events(is_event("run_end"));
        EXPECT_EQ(ends.size(), 1u) << diagnostics();
        if (ends.size() != 1) return ends;
        EXPECT_EQ(field(ends[0], "outcome"), outcome) << diagnostics();
        EXPECT_EQ(field(ends[0], "exit_status"), std::to_string(exit_status)) << diagnostics();
        return ends;
    }
};

struct MARKER_CASE {
    const char* name;
    const char* job;           // elements after the basic job's
    const char* vm_state;      // the VM's state after the first run and the second
    int delay;                 // of the temporary exit the second run ends with
    const char* reason;
};

class UnwritableMarkerTest : public EndRecordsTest, public testing::WithParamInterface<MARKER_CASE> {
protected:
    // What the task does once it runs: the client's quit, or the guest's
    // temporary-exit file.
    void ask_for_the_end(const MARKER_CASE& c) {
        if (std::string(c.name) == "Quit") {
            send("quit");
        } else {
            write_shared("later", "5\n1\nback soon\n");
        }
    }
};

TEST_P(UnwritableMarkerTest, TheEndIsKeptAndTheNextRunCompletesIt) {
    const MARKER_CASE& c = GetParam();
    write_job(basic_job() + c.job);
    write_guest("heartbeat hb 1\ncpu 20\n");
    std::string marker = slot_ + "/velix_temporary_exit";
    ASSERT_EQ(mkdir(marker.c_str(), 0755), 0);
    start({"--checkpoint-period", "600", "--max-restarts", "0"});
    wait_for_loop();
    ask_for_the_end(c);
    ASSERT_EQ(wait_exit(), 1) << diagnostics();

    // Ended as after a crash: no finish, the VM stopped but kept, the disk
    // kept, the end recorded.
    expect_one_end("crashed", 193);
    EXPECT_FALSE(slot_has("velix_finish_called"));
    std::string log = slot_file("stderr.txt");
    EXPECT_NE(log.find("ERROR: The temporary exit could not be written for the client"), std::string::npos) << log;
    for (const char* text : {"Virtual machine exited.", "Deregistering VM.", "called velix_finish"}) {
        EXPECT_EQ(log.find(text), std::string::npos) << text << "\n" << log;
    }
    expect_vm_registered(c.vm_state);
    EXPECT_TRUE(slot_has("vm_image.vdi"));
    EXPECT_TRUE(slot_has("vbox_task_outcome"));
    EXPECT_FALSE(slot_has("shared/later"));

    // Room again: the next run ends as the first should have, without
    // starting the VM.
    ASSERT_EQ(rmdir(marker.c_str()), 0);
    start({"--checkpoint-period", "600", "--max-restarts", "0"});
    ASSERT_EQ(wait_exit(), 1) << diagnostics();
    std::vector<RECORD> ends = expect_one_end("temporary_exit", 0);
    if (ends.size() == 1) {
        EXPECT_EQ(field(ends[0], "delay"), std::to_string(c.delay));
        EXPECT_EQ(field(ends[0], "reason"), c.reason);
    }
    log = slot_file("stderr.txt");
    EXPECT_NE(log.find("An earlier run decided how the task ends; completing its clean-up and its end."),
              std::string::npos)
        << log;
    EXPECT_EQ(count_of(slot_file("vbox_replay.txt"), " startvm "), 1) << slot_file("vbox_replay.txt");
    expect_vm_registered(c.vm_state);
    EXPECT_TRUE(slot_has("vm_image.vdi"));
    EXPECT_FALSE(slot_has("vbox_task_outcome"));
    EXPECT_FALSE(slot_has("velix_finish_called"));
}

INSTANTIATE_TEST_SUITE_P(Ends, UnwritableMarkerTest,
                         testing::Values(MARKER_CASE{"Quit", "<enable_vm_savestate_usage/>\n", "saved", 86400, ""},
                                         MARKER_CASE{"TemporaryExitFile", "", "poweroff", 5, "back soon"}),
                         [](const testing::TestParamInfo<MARKER_CASE>& info) { return info.param.name; });

// A finished task keeps its record; the next task run in the same slot
// (another result, so another VM) logs and removes it and runs to its own
// end instead of finishing at once with the previous task's status.
TEST_F(EndRecordsTest, ANewTaskInTheSlotIgnoresThePreviousTasksRecord) {
    write_job(basic_job());
    write_guest("heartbeat hb 1\nat 3 file done 3\\n1\\nFirst task\\n\n");
    start({"--checkpoint-period", "600", "--max-restarts", "0"});
    ASSERT_EQ(wait_exit(), 1) << diagnostics();
    expect_one_end("finished", 3);
    ASSERT_TRUE(slot_has("vbox_task_outcome"));

    const std::string second_result = "velix_task_1";
    const std::string second_vm = "velix_" + md5_hex_of_string(second_result).substr(0, 16);
    // The new task's slot holds none of the first task's guest files.
    ASSERT_EQ(unlink((slot_ + "/shared/done").c_str()), 0);
    write_guest("heartbeat hb 1\nat 3 file done 0\\n0\\n\n");
    start({"--checkpoint-period", "600", "--max-restarts", "0", "--result", second_result});
    ASSERT_EQ(wait_exit(), 0) << diagnostics();
    std::vector<RECORD> ends = expect_one_end("finished", 0);
    if (ends.size() == 1) {
        EXPECT_EQ(field(ends[0], "finish_message"), "");
    }
    std::string log = slot_file("stderr.txt");
    EXPECT_NE(log.find("Removing the task outcome recorded for another task (VM '" + vm_name() + "', result '" +
                       result_name + "')."),
              std::string::npos)
        << log;
    EXPECT_EQ(count_of(log, "VM Completion File Detected."), 2) << log;
    EXPECT_EQ(vbox("list vms").find(second_vm), std::string::npos) << vbox("list vms");
}

}  // namespace
}  // namespace e2e
