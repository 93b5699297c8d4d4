// A job with a refused guest file name, as an administrator meets it: the
// job check prints the problem and exits 1, and a start of the task under
// the client logs the very same line and ends before any VM is built.
#include <sys/wait.h>

#include <cstdlib>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class JobCheckTest : public KelpvisorE2eTest {
protected:
    // kelpvisor --check-job on `slot`: its exit status; `printed` gets what
    // it wrote on standard output and standard error.
    int check_job(std::string& printed, const std::string& slot) {
        std::string out = base_ + "/check.out";
        int status = system((kelpvisor() + " --check-job '" + slot + "' >'" + out + "' 2>&1").c_str());
        printed = read_file(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(JobCheckTest, ARefusedNameIsPrintedByTheCheckAndLoggedByTheStart) {
    const std::string refused =
        "vbox_job.xml line 5: <completion_trigger_file> holds \"../vbox_job.xml\": a guest file name must not "
        "climb out of the shared folder with \"..\"";
    write_job(
        "<os_name>Linux26</os_name>\n"
        "<memory_size_mb>256</memory_size_mb>\n"
        "<enable_shared_directory/>\n"
        "<completion_trigger_file>../vbox_job.xml</completion_trigger_file>\n");
    write_guest("cpu 10\n");

    std::string printed;
    EXPECT_EQ(check_job(printed, slot_), 1) << printed;
    EXPECT_EQ(printed, refused + "\n" + slot_ + ": 1 problem found\n");

    start({});
    ASSERT_EQ(wait_exit(), 1) << diagnostics();
    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 1u) << diagnostics();
    EXPECT_EQ(field(ends[0], "finish_status"), "-112");
    std::string log = slot_file("stderr.txt");
    size_t line = log.find("): " + refused + "\n");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: Cannot parse job file: -112", line), std::string::npos) << log;
    EXPECT_EQ(slot_file("vbox_replay.txt").find("createvm"), std::string::npos) << diagnostics();

    // Mended, the same slot checks clean.
    write_job(
        "<os_name>Linux26</os_name>\n"
        "<memory_size_mb>256</memory_size_mb>\n"
        "<enable_shared_directory/>\n"
        "<completion_trigger_file>out/done</completion_trigger_file>\n");
    EXPECT_EQ(check_job(printed, slot_), 0) << printed;
    EXPECT_EQ(printed, slot_ + ": the job file and the slot's input files look right\n");

    // Not a clean check: a slot that is not there, an answer that cannot
    // be written.
    EXPECT_EQ(check_job(printed, base_ + "/no-such-slot"), 1) << printed;
    EXPECT_EQ(printed, base_ + "/no-such-slot: not a slot directory that can be entered\n");
    EXPECT_NE(WEXITSTATUS(system((kelpvisor() + " --check-job '" + slot_ + "' >/dev/full").c_str())), 0);
}

}  // namespace
}  // namespace e2e
