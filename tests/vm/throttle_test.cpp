// Throttles and network over the fake runner: CPU cap, bandwidth limit by
// VirtualBox version, the network cable, and the byte counters.
#include <gtest/gtest.h>

#include <string>

#include "support/error_codes.h"
#include "tests/vm/vm_fixture.h"

namespace {

const char* const failed_output =
    "VBoxManage: error: Details: code VBOX_E_INVALID_VM_STATE (0x80bb0002), component SessionMachine\n";
constexpr int failed_result = static_cast<int>(0x80BB0002u);

class ThrottleTest : public VmTest {
protected:
    // The VirtualBox version as the environment set-up reads it; the
    // fake's record and replies are forgotten afterwards.
    void set_version(const std::string& version) {
        fake.answer("--version", version + "r117224\n");
        capture_log();
        vm.setup_environment();
        log();
        ASSERT_EQ(version, vm.facts().vbox_version);
        fake.clear();
    }

    // Puts the VM online (`online`) or off, as a state query reads it.
    void set_online(bool online) {
        fake.answer("showvminfo", online ? "VMState=\"running\"\n" : "VMState=\"poweroff\"\n", 1);
        ASSERT_EQ(0, vm.refresh_state(false));
        ASSERT_EQ(online, vm.facts().is_online);
        fake.clear();
    }

    SAVED_ENV saved_env_;  // the set-up may change the search path and home
};

TEST_F(ThrottleTest, SetsTheCpuCap) {
    settings.vm_base_name = "a\"b";
    configure();
    vm.adopt_named_vm();
    fake.clear();
    capture_log();
    EXPECT_EQ(0, vm.set_cpu_cap(50));
    EXPECT_EQ(Lines({"Setting CPU throttle for VM. (50%)"}), log());
    EXPECT_EQ(Lines({"controlvm \"a\\\"b\" cpuexecutioncap 50 "}), arguments());
}

TEST_F(ThrottleTest, NetworkLimitDependsOnTheVersion) {
    struct CASE {
        const char* version;
        int kilobytes;
        const char* command;
        const char* log_line;
    } cases[] = {
        {"4.2.0", 0, "modifyvm \"velix_vm\" --nicspeed1 0 ", "Setting network throttle for VM. (1024GB)"},
        {"4.1.18", 256, "modifyvm \"velix_vm\" --nicspeed1 256 ", "Setting network throttle for VM. (256KB)"},
        {"4.2.1", 512, "bandwidthctl \"velix_vm\" set \"velix_vm_net\" --limit 512K ",
         "Setting network throttle for VM. (512KB)"},
        {"5.1.26", 0, "bandwidthctl \"velix_vm\" set \"velix_vm_net\" --limit 1024G ",
         "Setting network throttle for VM. (1024GB)"},
    };
    for (const CASE& c : cases) {
        set_version(c.version);
        capture_log();
        EXPECT_EQ(0, vm.set_network_limit(c.kilobytes)) << c.command;
        EXPECT_EQ(Lines({c.log_line}), log()) << c.command;
        EXPECT_EQ(Lines({std::string("VBoxManage -q ") + c.command}), fake.commands);
    }
}

TEST_F(ThrottleTest, ThrottleFailuresAreRetriedAndReturned) {
    set_version("5.1.26");
    fake.answer("", failed_output);
    capture_log();
    EXPECT_EQ(failed_result, vm.set_cpu_cap(10));
    EXPECT_EQ(failed_result, vm.set_network_limit(10));
    log();
    EXPECT_EQ(12u, fake.commands.size());
}

TEST_F(ThrottleTest, SwitchesTheNetworkCableAndRemembersIt) {
    capture_log();
    EXPECT_EQ(0, vm.set_network_enabled(false));
    EXPECT_TRUE(vm.facts().network_off);
    EXPECT_EQ(0, vm.set_network_enabled(true));
    EXPECT_FALSE(vm.facts().network_off);
    EXPECT_EQ(Lines({"Disabling network access for VM.", "Enabling network access for VM."}), log());
    EXPECT_EQ(Lines({"modifyvm \"velix_vm\" --cableconnected1 off ", "modifyvm \"velix_vm\" --cableconnected1 on "}),
              arguments());

    // A running VM keeps its settings locked: only its link state can change.
    fake.clear();
    set_online(true);
    EXPECT_EQ(0, vm.set_network_enabled(false));
    EXPECT_EQ(0, vm.set_network_enabled(true));
    EXPECT_EQ(Lines({"controlvm \"velix_vm\" setlinkstate1 off ", "controlvm \"velix_vm\" setlinkstate1 on "}),
              arguments());
    set_online(false);

    // The setting is remembered whatever the command's outcome.
    fake.answer("", failed_output);
    capture_log();
    EXPECT_EQ(failed_result, vm.set_network_enabled(false));
    EXPECT_TRUE(vm.facts().network_off);
    EXPECT_EQ(failed_result, vm.set_network_enabled(true));
    EXPECT_FALSE(vm.facts().network_off);
    log();
}

// "debugvm statistics" output for two network cards.
const char* const two_counters =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
    "<Statistics>\n"
    "<Counter c=\"100\" unit=\"bytes\" name=\"/Devices/E1000#0/ReceiveBytes\"/>\n"
    "<Counter c=\"250\" unit=\"bytes\" name=\"/Devices/E1000#1/ReceiveBytes\"/>\n"
    "</Statistics>\n";

TEST_F(ThrottleTest, SumsTheByteCountersOfAllDevices) {
    using COUNTER = int (vboxmanage::VBOX_VM::*)(double&);
    struct CASE {
        COUNTER counter;
        const char* command;
    } counters[] = {
        {&vboxmanage::VBOX_VM::network_bytes_received,
         "VBoxManage -q debugvm \"velix_vm\" statistics --pattern \"/Devices/*/ReceiveBytes\" "},
        {&vboxmanage::VBOX_VM::network_bytes_sent,
         "VBoxManage -q debugvm \"velix_vm\" statistics --pattern \"/Devices/*/TransmitBytes\" "},
    };
    struct OUTPUT {
        const char* text;
        double bytes;
    } outputs[] = {
        {two_counters, 350},
        {"<Statistics>\n</Statistics>\n", 0},
        {"<Counter c=\"4294967296000\" name=\"big\"/>", 4294967296000.0},
        {"<Counter c=\"12", 12},
        {"<Counter c=\"junk\"/>", 0},
    };
    for (const CASE& c : counters) {
        for (const OUTPUT& o : outputs) {
            fake.clear();
            fake.answer("debugvm", o.text);
            double bytes = -1;
            EXPECT_EQ(0, (vm.*c.counter)(bytes)) << o.text;
            EXPECT_EQ(o.bytes, bytes) << o.text;
            EXPECT_EQ(Lines({c.command}), fake.commands);
        }
    }
}

TEST_F(ThrottleTest, AFailedCounterQueryLeavesTheBytesAlone) {
    fake.answer("debugvm", failed_output);
    double received = 7;
    double sent = 9;
    capture_log();
    EXPECT_EQ(failed_result, vm.network_bytes_received(received));
    EXPECT_EQ(failed_result, vm.network_bytes_sent(sent));
    Lines logged = log();
    EXPECT_EQ(7, received);
    EXPECT_EQ(9, sent);
    EXPECT_EQ(0u, logged[0].find("Error in get bytes received for VM: "));
    ASSERT_EQ(4u, logged.size());  // each error with its result code's line
    EXPECT_EQ(0u, logged[2].find("Error in get bytes sent for VM: "));
}

}  // namespace
