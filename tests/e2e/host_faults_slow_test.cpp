// A VBoxManage that hangs, at each stage of a task: a build step, the wait
// for the VM's process id, the poll's state query, a save that takes
// longer than a command's 45-second time-out, and a start and a save that
// never return (their limits shortened through the environment). Each is a
// temporary fault of the host: the task ends with a temporary exit within
// the time-out plus the program's own waits (long before the hang itself
// would end), the VM stays registered and the disk image is never deleted;
// a VM whose save was cut short starts again from its last snapshot. These
// cases wait out the time-outs by nature.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

struct HANG_CASE {
    const char* name;
    // Bringing the fault about.
    const char* job;       // more vbox_job.xml elements
    const char* scenario;  // stand-in scenario lines at the start
    std::vector<STEP> steps;
    // Outcome: always a temporary exit with exit status 0.
    const char* marker;               // exact content of velix_temporary_exit
    std::vector<const char*> logged;  // in stderr.txt, in this order
    std::vector<const char*> not_logged;
    std::vector<const char*> replay;  // in vbox_replay.txt, in this order
    const char* vm_state;             // VMState of the VM left registered
    // A limit shortened for the case ("NAME=seconds"), and the longest the
    // run may then take; none: not timed.
    const char* limit = nullptr;
    double max_seconds = 0;
    // The next run must start the VM from its last snapshot, and complete.
    bool next_run_restores = false;
};

// Names the case in test listings.
void PrintTo(const HANG_CASE& c, std::ostream* os) {
    *os << c.name;
}

constexpr const char* cleanup = "86400\nVM environment needed to be cleaned up.\n";
constexpr const char* cleanup_note = "VELIX will be notified that it needs to clean up the environment.";
constexpr const char* teardown = "Deregistering VM.";

const std::vector<HANG_CASE> cases = {
    // The build is cut short at its disk attachment; the half-built VM is
    // left for the next run, and its disk kept.
    {"BuildStep", "", "hang = 1 storageattach\n", {},
     cleanup, {"Error in storage attach (fixed disk) for VM: -182", cleanup_note}, {teardown, "Starting VM."},
     {" createvm ", " storageattach "}, "poweroff"},
    // The VM runs but its log never shows its process id: after 46 waits
    // it is powered off, so that it does not run on unwatched.
    {"ProcessIdWait", "", "no_process_id = 1\n", {},
     cleanup, {"VM failed to start.", "Powering off VM.", "Successfully stopped VM.", cleanup_note}, {teardown},
     {" startvm ", " poweroff"}, "poweroff"},
    {"PollStateQuery", "", "", {{DO::wait_loop, nullptr}, {DO::scenario, "hang = 1 showvminfo\n"}},
     "86400\nVM job unmanageable, restarting later.\n",
     {"ERROR: Kelpvisor lost communication with VirtualBox, rescheduling task for a later time.",
      "Powering off VM.", "Successfully stopped VM."},
     {teardown}, {" poweroff"}, "poweroff"},
    // Saving the VM's memory takes 50 seconds: the save is waited for and
    // the saved state kept.
    {"SlowSave", "<enable_vm_savestate_usage/>\n", "slow_saving = 50\nblocking_stop = 1\n",
     {{DO::wait_loop, nullptr}, {DO::send, "quit"}},
     "86400\n", {"Checkpoint completed.", "Stopping VM.", "Successfully stopped VM."},
     {"VM did not stop when requested.", "VM was successfully terminated.", teardown},
     {" take velix_", " savestate"}, "saved"},
    // The start never returns: killed at its limit, the VM never started.
    {"StartNeverReturns", "", "hang = 1 startvm\n", {},
     cleanup, {"Error in start VM for VM: -182", "VM failed to start.", cleanup_note}, {teardown},
     {" createvm ", " startvm "}, "poweroff", "KELPVISOR_START_LIMIT=20", 20 + 60},
    // The save never returns, once because the tool hangs and once because
    // the VM never finishes saving: either way the VM is killed at the
    // save's limit, and the next run restores the snapshot the quit took.
    {"SaveNeverReturns", "<enable_vm_savestate_usage/>\n", "hang = 1 savestate\n",
     {{DO::wait_cpu_time, nullptr}, {DO::send, "quit"}},
     "86400\n", {"Stopping VM.", "Error in stop VM for VM: -182", "VM did not stop when requested.",
                  "VM was successfully terminated."},
     {teardown}, {" take velix_", " savestate"}, "aborted", "KELPVISOR_SAVE_LIMIT=20", 20 + 60, true},
    {"SaveNeverEnds", "<enable_vm_savestate_usage/>\n", "slow_saving = 3600\nblocking_stop = 1\n",
     {{DO::wait_cpu_time, nullptr}, {DO::send, "quit"}},
     "86400\n", {"Stopping VM.", "Error in stop VM for VM: -182", "VM did not stop when requested.",
                  "VM was successfully terminated."},
     {teardown}, {" take velix_", " savestate"}, "aborted", "KELPVISOR_SAVE_LIMIT=20", 20 + 60, true},
};

class HostFaultsSlowTest : public KelpvisorE2eTest, public ::testing::WithParamInterface<HANG_CASE> {};

TEST_P(HostFaultsSlowTest, AHungCommandIsATemporaryFault) {
    const HANG_CASE& c = GetParam();
    write_job(basic_job() + c.job);
    write_guest("heartbeat hb 1\ncpu 10\n");
    // A hang lasts an hour unless its caller gives up on it.
    set_scenario(c.scenario);
    if (c.limit) task_variables_.push_back(c.limit);
    start({"--checkpoint-period", "600", "--max-restarts", "0"});
    for (const STEP& step : c.steps) run_step(step);
    int client_status = wait_exit();
    ASSERT_NE(client_status, -1) << "the session did not end\n" << diagnostics();
    EXPECT_EQ(client_status, 1);

    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 1u) << diagnostics();
    EXPECT_EQ(field(ends[0], "outcome"), "temporary_exit");
    EXPECT_EQ(field(ends[0], "exit_status"), "0");
    if (c.max_seconds > 0) {
        EXPECT_LT(number(ends[0], "wall_seconds"), c.max_seconds);
    }
    EXPECT_EQ(slot_file("velix_temporary_exit"), c.marker);
    EXPECT_FALSE(slot_has("velix_finish_called"));
    std::string log = slot_file("stderr.txt");
    expect_in_order(log, c.logged, "stderr.txt");
    for (const char* text : c.not_logged) EXPECT_EQ(log.find(text), std::string::npos) << text;
    expect_in_order(slot_file("vbox_replay.txt"), c.replay, "vbox_replay.txt");
    expect_vm_registered(c.vm_state);
    EXPECT_TRUE(vm_processes().empty());
    EXPECT_TRUE(slot_has("vm_image.vdi"));
    if (HasFailure()) ADD_FAILURE() << diagnostics();
    if (!c.next_run_restores || HasFailure()) return;

    set_scenario("");
    start({"--checkpoint-period", "600", "--max-restarts", "0"});
    wait_for_vm_state("running");
    write_shared("done", "0\n0\n");
    EXPECT_EQ(wait_exit(), 0) << diagnostics();
    expect_one_end("finished", 0, "0\n");
    log = slot_file("stderr.txt");
    EXPECT_NE(log.find("Restore from previously saved snapshot."), std::string::npos) << log;
    EXPECT_TRUE(in_order(log, {"Restore completed.", "Successfully started VM."})) << log;
    expect_vm_removed();
}

INSTANTIATE_TEST_SUITE_P(Stages, HostFaultsSlowTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<HANG_CASE>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
