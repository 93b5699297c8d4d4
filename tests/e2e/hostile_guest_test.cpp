// Guests that attack the host through the shared folder: symbolic links
// that point out of the slot, files of gigabytes that take no disk space,
// messages that would break the client's marker files. Each case is a
// guest script of the hypervisor stand-in; the task must end as a sound
// one would, and nothing outside "shared" may change.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class HostileGuestTest : public KelpvisorE2eTest {
protected:
    // True when anything, a dangling link included, is at `path`.
    static bool entry_exists(const std::string& path) {
        struct stat info;
        return lstat(path.c_str(), &info) == 0;
    }
};

// The guest replaces an input file of the job by a dangling link out of
// the slot and points the completion trigger at a host file, then asks
// for a restart. The restarted task copies its input into "shared" again:
// into a new file, not through the link. The linked trigger is not taken.
TEST_F(HostileGuestTest, LinksInSharedAreNeverFollowed) {
    write_job(basic_job() + "<copy_to_shared>input.txt</copy_to_shared>\n");
    ASSERT_TRUE(write_file(slot_ + "/input.txt", "task input\n"));
    std::string job_text = slot_file("vbox_job.xml");
    write_guest(
        "heartbeat hb 1\n"
        "at 1 remove input.txt\n"
        "at 1 symlink input.txt ../../escaped.txt\n"
        "at 1 symlink done ../vbox_job.xml\n"
        "at 3 file later 1\\n0\\n\n");
    start({"--checkpoint-period", "600", "--max-restarts", "1"});
    wait_exit();

    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 2u) << diagnostics();
    for (const RECORD& end : ends) EXPECT_EQ(field(end, "outcome"), "temporary_exit") << diagnostics();
    std::string log = slot_file("stderr.txt");
    EXPECT_EQ(count_of(log, "Successfully copied 'input.txt' to the shared directory."), 2) << log;
    EXPECT_EQ(count_of(log, "Failed to copy"), 0) << log;
    EXPECT_EQ(count_of(log, "VM Completion File Detected."), 0) << log;
    EXPECT_FALSE(entry_exists(base_ + "/escaped.txt"));
    EXPECT_EQ(slot_file("vbox_job.xml"), job_text);
    EXPECT_EQ(slot_file("input.txt"), "task input\n");
}

}  // namespace
}  // namespace e2e
