// Checkpoints of a running task: a VM snapshot named after the elapsed
// seconds, the wrapper's checkpoint file with the same time, and only the
// newest snapshot kept. The first checkpoint of a run waits for the
// interval plus a random offset of up to ten minutes, hence the slow label.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr double offset_limit = 700;  // the interval, the largest offset, start-up

class CheckpointTest : public KelpvisorE2eTest {
protected:
    // The names of the VM's snapshots as the stand-in lists them.
    std::vector<std::string> snapshot_names() const {
        std::vector<std::string> names;
        std::string list = vbox("snapshot " + vm_name() + " list");
        for (size_t at = list.find("Name: "); at != std::string::npos; at = list.find("Name: ", at + 1)) {
            size_t end = list.find(" (UUID: ", at);
            if (end != std::string::npos) names.push_back(list.substr(at + 6, end - at - 6));
        }
        return names;
    }
    double checkpoint_elapsed() const { return xml_number(slot_file("vbox_checkpoint.xml"), "elapsed_time"); }

    // Waits until the checkpoint file holds an elapsed time above `after`
    // and the VM's only snapshot carries that time in whole seconds; that
    // time, or -1.
    double wait_for_checkpoint_after(double after, double limit) {
        double elapsed = -1;
        bool consistent = wait_until(
            [&] {
                elapsed = checkpoint_elapsed();
                if (elapsed <= after) return false;
                std::vector<std::string> names = snapshot_names();
                // Re-read: a checkpoint may have been taken in between.
                return checkpoint_elapsed() == elapsed &&
                       names == std::vector<std::string>{"velix_" + std::to_string(static_cast<int>(elapsed))};
            },
            limit);
        EXPECT_TRUE(consistent) << "checkpoint file " << elapsed << ", snapshots "
                                << vbox("snapshot " + vm_name() + " list") << "\n"
                                << diagnostics();
        return consistent ? elapsed : -1;
    }
};

TEST_F(CheckpointTest, SnapshotsCarryTheElapsedSecondsAndOnlyTheNewestIsKept) {
    write_job(basic_job() + "<minimum_checkpoint_interval>10</minimum_checkpoint_interval>\n");
    write_guest("heartbeat hb 1\ncpu 20\n");
    start({"--checkpoint-period", "5"});

    double first = wait_for_checkpoint_after(0, offset_limit);
    ASSERT_GT(first, 0);
    double second = wait_for_checkpoint_after(first, event_limit);
    ASSERT_GT(second, 0);
    // Interval is the larger of the preference (5) and the job's value.
    EXPECT_GE(second - first, 10);

    // The client heard of the checkpoint: its CPU time is reported.
    wait_for([](const RECORD& r) { return is_event("status")(r) && number(r, "checkpoint_cpu_time") > 0; },
             "a report with checkpoint CPU time");
    std::string log = slot_file("stderr.txt");
    EXPECT_GE(count_of(log, "Checkpoint completed."), 2) << log;
    EXPECT_NE(log.find("Setting checkpoint interval to 10 seconds."), std::string::npos) << log;

    write_shared("done", "0\n0\n");
    EXPECT_EQ(wait_exit(), 0) << diagnostics();
    EXPECT_FALSE(vm_registered());
}

}  // namespace
}  // namespace e2e
