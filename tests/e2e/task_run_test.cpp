// A whole task from the first start to its finish: the VM is built from the
// disk image, gets the init data over the floppy, reports progress, and is
// removed again when the guest signals completion.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class TaskRunTest : public KelpvisorE2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TaskRunTest, GuestCompletionFinishesTheTaskAndRemovesTheVm) {
    use_slot(GetParam());
    write_job(basic_job() +
              "<fraction_done_filename>progress</fraction_done_filename>\n"
              "<enable_floppyio/>\n");
    write_guest(
        "heartbeat hb 1\n"
        "progress progress 20\n"
        "cpu 10\n"
        "floppy init_data.txt\n"
        "at 12 file done 0\\n0\\n\n");
    start({"--checkpoint-period", "600"});
    ASSERT_EQ(wait_exit(), 0) << diagnostics();

    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 1u) << diagnostics();
    EXPECT_EQ(field(ends[0], "outcome"), "finished");
    EXPECT_EQ(field(ends[0], "finish_status"), "0");
    EXPECT_EQ(field(ends[0], "exit_status"), "0");
    EXPECT_TRUE(slot_has("velix_finish_called"));

    // The guest's progress file reached the client.
    double most = 0;
    for (const RECORD& r : events(is_event("status"))) most = std::max(most, number(r, "fraction_done"));
    EXPECT_GT(most, 0.1);
    EXPECT_LE(most, 1.0);

    // The guest read the task's init data from the floppy.
    EXPECT_NE(slot_file("shared/init_data.txt").find(std::string("<result_name>") + result_name),
              std::string::npos);

    std::string log = slot_file("stderr.txt");
    EXPECT_NE(log.find("VM Completion File Detected."), std::string::npos) << log;
    expect_vm_removed();
    std::string replay = slot_file("vbox_replay.txt");
    EXPECT_TRUE(in_order(replay, {" startvm ", " unregistervm "})) << replay;
}

INSTANTIATE_TEST_SUITE_P(SlotNames, TaskRunTest, ::testing::Values(plain_slot, awkward_slot),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == plain_slot ? "Plain" : "ShellCharacters";
                         });

}  // namespace
}  // namespace e2e
