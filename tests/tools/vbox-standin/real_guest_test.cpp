// Changes made from outside a machine that runs a real guest in the
// emulator: the VM process plays them over the emulator as over the
// scripted guest, with the same lines, and the emulator goes with a
// killed VM process.
#include "tests/tools/vbox-standin/standin_fixture.h"

namespace standin_test {
namespace {

class RealGuestStandinTest : public StandinTest {
protected:
    static std::string kit() { return KELP_BIN_DIR "/guest-kit"; }

    void SetUp() override {
        if (!file_exists(kit() + "/initrd.img")) GTEST_SKIP() << "no guest kit in " << kit();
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

}  // namespace
}  // namespace standin_test
