// The exits that come only after minutes: a VM that does not come online
// is given 300 seconds before kelpvisor looks for the cause, and the guest
// has the first 600 elapsed seconds of a run to start its heartbeat. Each
// case says how the exit is brought about and what is left afterwards.
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/exit_log_keeper.h"

namespace e2e {
namespace {

// A session outlives the 600-second heartbeat wait with room to spare.
constexpr double session_limit = 1500;

enum class END { finish, temporary };

// The task's VM after the run: removed again, or left registered.
enum class VM_AFTER { removed, registered };

struct SLOW_EXIT_CASE {
    const char* name;
    // Bringing the exit about.
    const char* job;       // more vbox_job.xml elements
    const char* guest;     // guest script
    const char* scenario;  // stand-in scenario lines
    // Outcome.
    END end;
    const char* marker;  // exact content of the end's marker file
    int exit_status;     // of the kelpvisor process
    std::vector<const char*> logged;  // in stderr.txt, in this order
    std::vector<const char*> not_logged;
    VM_AFTER vm;
    const char* vm_state;  // VMState of a registered VM
};

// Names the case in test listings.
void PrintTo(const SLOW_EXIT_CASE& c, std::ostream* os) {
    *os << c.name;
}

constexpr const char* guest_runs = "heartbeat hb 1\ncpu 10\n";
constexpr const char* hypervisor_dump = "Hypervisor System Log:";
constexpr const char* teardown = "Deregistering VM.";

const std::vector<SLOW_EXIT_CASE> cases = {
    // Power-up fails with the cause in the VM log; the VM ends aborted.
    {"Row11HardwareAccelerationDisabled", "", guest_runs, "start_failure = VERR_VMX_MSR_LOCKED_OR_DISABLED\n",
     END::finish, "-148\n", 108,
     {"Successfully started VM.", teardown,
      "This means that the hardware acceleration feature has been disabled in the computer's BIOS.",
      "Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED"},
     {hypervisor_dump}, VM_AFTER::removed, nullptr},
    {"Row12HardwareAccelerationMissing", "", guest_runs, "start_failure = VERR_VMX_NO_VMX\n",
     END::finish, "-148\n", 108,
     {teardown, "NOTE: VirtualBox has reported an improperly configured virtual machine."}, {hypervisor_dump},
     VM_AFTER::removed, nullptr},
    {"Row13HardwareAccelerationInUse", "", guest_runs, "start_failure = VERR_SVM_IN_USE\n",
     END::temporary, "86400\nForign VM Hypervisor locked hardware acceleration features.\n", 0,
     {"NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware acceleration"},
     {teardown, hypervisor_dump}, VM_AFTER::registered, "aborted"},
    {"Row14HostOutOfMemoryAtStart", "", guest_runs, "start_failure = VERR_NO_MEMORY\n",
     END::temporary, "86400\nVM Hypervisor was unable to allocate enough memory to start VM.\n", 0,
     {"NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual machine."},
     {teardown, hypervisor_dump}, VM_AFTER::registered, "aborted"},
    // The VM process runs but the VM never leaves the powered-off state.
    {"Row15OnlineTimeout", "", guest_runs, "never_online = 1\n",
     END::temporary, "86400\nVM Hypervisor failed to enter an online state in a timely fashion.\n", 0,
     {"NOTE: VM failed to enter an online state within the timeout period.", hypervisor_dump}, {teardown},
     VM_AFTER::registered, "poweroff"},
    {"Row20HeartbeatFileNeverCreated", "", "cpu 10\n", "",
     END::finish, "194\n", 194,
     {"VM Heartbeat file specified, but missing.",
      "VM Heartbeat file specified, but missing file system status. (errno = '2')", teardown},
     {}, VM_AFTER::removed, nullptr},
    // Touched once at boot: the first check passes, the next one does not.
    {"Row20HeartbeatStopped", "<minimum_heartbeat_interval>5</minimum_heartbeat_interval>\n",
     "heartbeat hb 100000\ncpu 10\n", "",
     END::finish, "194\n", 194, {"VM Heartbeat file specified, but missing heartbeat.", teardown},
     {"VM Heartbeat file specified, but missing."}, VM_AFTER::removed, nullptr},
};

class ExitRowsSlowTest : public KelpvisorE2eTest, public ::testing::WithParamInterface<SLOW_EXIT_CASE> {};

TEST_P(ExitRowsSlowTest, EndsAsTheExitTableSays) {
    const SLOW_EXIT_CASE& c = GetParam();
    write_job(basic_job() + c.job);
    write_guest(c.guest);
    set_scenario(c.scenario);
    start({"--checkpoint-period", "600", "--max-restarts", "0", "--timeout",
           std::to_string(static_cast<int>(session_limit))});
    int client_status = wait_exit(session_limit);
    ASSERT_NE(client_status, -1) << "the session did not end\n" << diagnostics();
    EXPECT_EQ(client_status, 1);  // no run here finishes with status 0

    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 1u) << diagnostics();
    EXPECT_EQ(field(ends[0], "outcome"), c.end == END::finish ? "finished" : "temporary_exit");
    EXPECT_EQ(field(ends[0], "exit_status"), std::to_string(c.exit_status));
    const char* marker = c.end == END::finish ? "velix_finish_called" : "velix_temporary_exit";
    const char* other = c.end == END::finish ? "velix_temporary_exit" : "velix_finish_called";
    EXPECT_EQ(slot_file(marker), c.marker);
    EXPECT_FALSE(slot_has(other));

    std::string log = slot_file("stderr.txt");
    expect_in_order(log, c.logged, "stderr.txt");
    for (const char* text : c.not_logged) EXPECT_EQ(log.find(text), std::string::npos) << text;
    if (c.vm == VM_AFTER::removed) {
        expect_vm_removed();
        // A final failure at start-up keeps the times used so far.
        if (c.end == END::finish && c.exit_status != 194) {
            EXPECT_TRUE(slot_has("vbox_checkpoint.xml"));
        }
    } else {
        expect_vm_registered(c.vm_state);
    }
    if (HasFailure()) ADD_FAILURE() << diagnostics();
    keep_exit_log(c.name, c.end == END::finish ? "finish" : "temporary", c.exit_status, c.marker, slot_,
                  HasFailure());
}

INSTANTIATE_TEST_SUITE_P(Rows, ExitRowsSlowTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<SLOW_EXIT_CASE>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
