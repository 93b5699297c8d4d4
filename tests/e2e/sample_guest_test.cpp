// The sample guest task of the documentation, a POSIX shell script, run end
// to end as the guest of the hypervisor stand-in with its own job file: it
// must finish with status 0 after reporting progress, one trickle and one
// intermediate upload, and leave its result in the shared folder.
#include <cstdlib>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class SampleGuestTest : public KelpvisorE2eTest {
protected:
    void SetUp() override {
        KelpvisorE2eTest::SetUp();
        if (IsSkipped()) return;
        // The guest's copy of the floppy tool.
        setenv("FLOPPYIO", KELP_BIN_DIR "/floppyio", 1);
    }
    void TearDown() override {
        unsetenv("FLOPPYIO");
        KelpvisorE2eTest::TearDown();
    }
};

TEST_F(SampleGuestTest, FinishesWithStatusZero) {
    const std::string examples = KELP_SOURCE_DIR "/docs/examples/";
    std::string job = read_file(examples + "guest-task-job.xml");
    ASSERT_FALSE(job.empty());
    ASSERT_TRUE(write_file(slot_ + "/vbox_job.xml", job));
    ASSERT_TRUE(write_file(slot_ + "/task_input.txt", "8\n"));
    write_guest("shell " + examples + "guest-task.sh\n");
    start({"--checkpoint-period", "600", "--user-name", "Ada"});
    ASSERT_EQ(wait_exit(), 0) << diagnostics();

    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 1u) << diagnostics();
    EXPECT_EQ(field(ends[0], "outcome"), "finished");
    EXPECT_EQ(field(ends[0], "finish_status"), "0");
    EXPECT_EQ(slot_file("shared/result.txt"), "sum of 1..8 = 36 (for Ada)\n");

    std::vector<RECORD> trickles = events(is_event("trickle_up", "variety", "trickle_progress"));
    ASSERT_EQ(trickles.size(), 1u) << diagnostics();
    EXPECT_EQ(field(trickles[0], "message"), "<progress><step>4</step><of>8</of></progress>");
    std::vector<RECORD> uploads = events(is_event("upload", "name", "partial_result.txt"));
    ASSERT_EQ(uploads.size(), 1u) << diagnostics();
    EXPECT_EQ(read_file(field(uploads[0], "kept")), "partial sum after 4 steps: 10\n");

    double most = 0;
    for (const RECORD& r : events(is_event("status"))) most = std::max(most, number(r, "fraction_done"));
    EXPECT_GT(most, 0.4) << diagnostics();
    std::string log = slot_file("stderr.txt");
    EXPECT_NE(log.find("VM Completion Message: Work done."), std::string::npos) << log;
    expect_vm_removed();
}

// With a second input line the task asks for a temporary exit half way,
// waits until kelpvisor has taken the file and goes on; the scripted
// guest's script starts again from its beginning in the next run and
// carries on from the progress it kept.
TEST_F(SampleGuestTest, CarriesOnAfterATemporaryExit) {
    const std::string examples = KELP_SOURCE_DIR "/docs/examples/";
    ASSERT_TRUE(write_file(slot_ + "/vbox_job.xml", read_file(examples + "guest-task-job.xml")));
    ASSERT_TRUE(write_file(slot_ + "/task_input.txt", "8\n3\n"));
    write_guest("shell " + examples + "guest-task.sh\n");
    start({"--checkpoint-period", "600", "--user-name", "Ada", "--max-delay", "1", "--max-restarts", "1"});
    ASSERT_EQ(wait_exit(), 0) << diagnostics();

    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 2u) << diagnostics();
    EXPECT_EQ(field(ends[0], "outcome"), "temporary_exit");
    EXPECT_EQ(field(ends[0], "delay"), "60");
    EXPECT_EQ(field(ends[1], "outcome"), "finished");
    EXPECT_EQ(field(ends[1], "finish_status"), "0");
    EXPECT_EQ(slot_file("shared/result.txt"), "sum of 1..8 = 36 (for Ada)\n");
    EXPECT_EQ(events(is_event("trickle_up", "variety", "trickle_progress")).size(), 1u) << diagnostics();
    EXPECT_FALSE(slot_has("shared/task_later"));
    expect_vm_removed();
}

}  // namespace
}  // namespace e2e
