// Changes made from outside a machine that runs a real guest in the
// emulator: the VM process plays them over the emulator as over the
// scripted guest, with the same lines, and the emulator goes with a
// killed VM process.
#include "support/file_util.h"
#include "tests/tools/vbox-standin/standin_fixture.h"
#include "tests/tools/vbox-standin/state_line_table.h"

namespace standin_test {
namespace {

class RealGuestStandinTest : public StandinTest {
protected:
    static std::string kit() { return KELP_BIN_DIR "/guest-kit"; }

    void SetUp() override {
        if (!file_exists(kit() + "/initrd.img")) GTEST_SKIP() << "no guest kit in " << kit();
        // Emulators of tests running at once each forward a port of their own.
        ASSERT_EQ(find_free_port(false, forwarded_port_), 0);
        StandinTest::SetUp();
    }

    // The "Emulator process " of the VM log, 0 when absent.
    int emulator_pid(const std::string& vm) {
        std::string log = vm_log(vm);
        size_t at = log.find("Emulator process ");
        return at == std::string::npos ? 0 : atoi(log.c_str() + at + 17);
    }
};

TEST_F(RealGuestStandinTest, GuruStopsTheGuestAndAKilledVmProcessTakesTheEmulatorAlong) {
    struct CASE {
        const char* change;
        const char* state;
        const char* last_line;
    };
    const CASE cases[] = {
        {"guru", "gurumeditation", "Console: Machine state changed to 'Stuck'"},
        {"kill", "aborted", "Console: Machine state changed to 'Running'"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.change);
        set_scenario("real_guest = " + kit() + "\nreal_guest_accel = tcg\noutside = 1 " + c.change + "\n");
        std::string vm = std::string("velix_real_") + c.change;
        build_vm(vm, "");
        start_vm(vm);
        ASSERT_TRUE(wait_for_state(vm, c.state, 120)) << state_of(vm) << "\n" << vm_log(vm);
        int emulator = emulator_pid(vm);
        ASSERT_GT(emulator, 0) << vm_log(vm);
        std::string log = vm_log(vm);
        std::string last = log.substr(log.rfind("Console: Machine state changed to"));
        EXPECT_EQ(last.substr(0, last.find('\n')), c.last_line);
        if (std::string(c.change) == "guru") {
            EXPECT_NE(log.find("VCPU0: Guru Meditation"), std::string::npos);
            EXPECT_TRUE(process_running(emulator));
            ASSERT_EQ(run({"controlvm", vm, "poweroff"}).status, 0);
            EXPECT_EQ(state_of(vm), "poweroff");
        }
        EXPECT_TRUE(wait_until([emulator] { return !process_running(emulator); }, 60));
    }
}

// The emulator carries out a pause, a resume and a save made from outside,
// the next start resumes the saved guest, and the guest's power-off ends
// it: each change with the lines a VM process writes for it.
TEST_F(RealGuestStandinTest, OutsideChangesAndARestoreWriteTheirLines) {
    set_scenario("real_guest = " + kit() +
                 "\nreal_guest_accel = tcg\n"
                 "outside = 1 pause\noutside = 2 resume\noutside = 4 savestate\noutside = 5 guest_poweroff\n");
    const std::string vm = "velix_real_lines";
    build_vm(vm, "");
    // Each run's lines are complete once its VM process has ended.
    auto run_until_end = [&](const char* state) {
        start_vm(vm);
        int pid = logged_pid(vm);
        return wait_until([pid] { return !process_running(pid); }, 180) && state_of(vm) == state;
    };
    ASSERT_TRUE(run_until_end("saved")) << state_of(vm) << "\n" << vm_log(vm);
    EXPECT_EQ(state_lines_of(vm_log(vm)), lines_of("start") + lines_of("pause") + lines_of("resume") + lines_of("save"))
        << vm_log(vm);
    ASSERT_TRUE(run_until_end("poweroff")) << state_of(vm) << "\n" << vm_log(vm);
    std::string log = vm_log(vm);
    EXPECT_EQ(state_lines_of(log), lines_of("restore") + lines_of("guest_poweroff")) << log;
    EXPECT_EQ(log.find("Machine protocol command"), std::string::npos) << log;
}

}  // namespace
}  // namespace standin_test
