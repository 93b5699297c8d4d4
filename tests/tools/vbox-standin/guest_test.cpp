// The scriptable guest: the floppy channel's guest end, CPU load under the
// execution cap, network counters under the cable setting, script errors.
#include "floppy/floppy_io.h"
#include "tests/tools/vbox-standin/standin_fixture.h"

namespace standin_test {
namespace {

// Gives machines a guest script and checks from outside what the guest does: files in the shared
// folder, CPU time in /proc, statistics counters and the log. build_vm writes the script into the
// disk image before start_vm runs the machine. The guest works in a process of its own, so its
// effects are polled with wait_until. The CPU and network tests first see the activity happen
// before they check a limit or a stop, since an idle guest would pass those checks as well.
class GuestTest : public StandinTest {
protected:
    // User plus system CPU seconds of a process.
    static double cpu_seconds(int pid) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        // The process name stands in parentheses and may itself hold spaces or ')', so the fields
        // are counted from the last one.
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos) return 0;
        unsigned long user = 0, system = 0;
        // paren + 2 lands on the state letter; skipping it and ten numbers leads to user and
        // system time in clock ticks: at 100 ticks a second, 30 and 20 make 0.5 s.
        sscanf(stat.c_str() + paren + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
               &user, &system);
        return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    double counter_sum(const std::string& vm, const std::string& pattern) {
        std::string out = run({"debugvm", vm, "statistics", "--pattern", pattern}).output;
        double sum = 0;
        // Adds up the c="..." value of each counter in the output: c="1000" and c="400" give 1400,
        // no match gives 0. atof stops at the closing quote.
        for (size_t at = out.find("c=\""); at != std::string::npos; at = out.find("c=\"", at + 3)) {
            sum += atof(out.c_str() + at + 3);
        }
        return sum;
    }
};

TEST_F(GuestTest, FloppyMessageReachesTheSharedFolder) {
    build_vm("velix_floppy", "floppy from_host\n");
    const std::string image = slot_ + "/vm_floppy_0.img";
    FloppyIONS::FloppyIO host(image.c_str());
    ASSERT_TRUE(host.ready());
    // build_vm adds only the disk controller. The floppy is attached before the start, as the
    // machine's settings are locked while it runs.
    ASSERT_EQ(run({"storagectl", "velix_floppy", "--name", "Floppy Controller", "--add", "floppy"})
                  .status,
              0);
    RUN attach = run({"storageattach", "velix_floppy", "--storagectl", "Floppy Controller",
                      "--port", "0", "--device", "0", "--medium", image});
    ASSERT_EQ(attach.status, 0) << attach.output;
    start_vm("velix_floppy");
    const std::string message = "VELIX_USERNAME=ann\nVELIX_USERID=12\n";
    ASSERT_EQ(host.send(message), static_cast<int>(message.size()));
    EXPECT_TRUE(wait_until([&] { return read_file(slot_ + "/shared/from_host") == message; }))
        << vm_log("velix_floppy");
}

TEST_F(GuestTest, CpuLoadFollowsTheExecutionCapAndStopsWhenPaused) {
    build_vm("velix_cpu", "cpu 100\n");
    start_vm("velix_cpu");
    int pid = logged_pid("velix_cpu");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_until([&] { return cpu_seconds(pid) >= 0.5; }));

    // Capped at 10%: over any wall-clock window the process uses at most a
    // small part of it (a slower machine only gives it less).
    ASSERT_EQ(run({"controlvm", "velix_cpu", "cpuexecutioncap", "10"}).status, 0);
    EXPECT_NE(
        run({"showvminfo", "velix_cpu", "--machinereadable"}).output.find("cpuexecutioncap=10\n"),
        std::string::npos);
    double start_cpu = cpu_seconds(pid), start_wall = monotonic_seconds();
    pause_seconds(2);
    double used = cpu_seconds(pid) - start_cpu, wall = monotonic_seconds() - start_wall;
    // The cap allows about 0.2 s in a 2 s window and the check about 0.8 s, which leaves room for
    // overhead, while an uncapped load near 2 s would fail.
    EXPECT_LE(used, 0.4 * wall) << used << " s of CPU in " << wall << " s";

    ASSERT_EQ(run({"controlvm", "velix_cpu", "pause"}).status, 0);
    start_cpu = cpu_seconds(pid);
    start_wall = monotonic_seconds();
    pause_seconds(1);
    EXPECT_LE(cpu_seconds(pid) - start_cpu, 0.2 * (monotonic_seconds() - start_wall));
}

TEST_F(GuestTest, NetworkCountersGrowOnlyWithTheCableConnected) {
    build_vm("velix_net", "network 1000 400\n");
    start_vm("velix_net");
    const std::string received = "/Devices/*/ReceiveBytes";
    EXPECT_TRUE(wait_until([&] { return counter_sum("velix_net", received) > 0; }));
    EXPECT_TRUE(
        wait_until([&] { return counter_sum("velix_net", "/Devices/*/TransmitBytes") > 0; }));

    ASSERT_EQ(run({"controlvm", "velix_net", "setlinkstate1", "off"}).status, 0);
    // Read after the command has returned: by then the counter must stand still, so the two
    // readings are compared for equality.
    double before = counter_sum("velix_net", received);
    pause_seconds(0.5);
    EXPECT_EQ(counter_sum("velix_net", received), before);
    EXPECT_EQ(vm_info("velix_net", "cableconnected1"), "off");

    ASSERT_EQ(run({"controlvm", "velix_net", "setlinkstate1", "on"}).status, 0);
    EXPECT_TRUE(wait_until([&] { return counter_sum("velix_net", received) > before; }));
    EXPECT_EQ(vm_info("velix_net", "cableconnected1"), "on");
    EXPECT_NE(run({"controlvm", "velix_net", "setlinkstate1", "up"}).status, 0);
    // The settings, the cable among them, are locked while the machine runs.
    const std::vector<std::vector<std::string>> changes = {{"--cableconnected1", "off"}, {"--memory", "512"}};
    for (const std::vector<std::string>& change : changes) {
        RUN locked = run({"modifyvm", "velix_net", change[0], change[1]});
        EXPECT_EQ(locked.status, 1);
        EXPECT_NE(locked.output.find("VBoxManage: error: The machine 'velix_net' is already locked for a "
                                     "session (or being unlocked)\nVBoxManage: error: Details: code "
                                     "VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)"),
                  std::string::npos)
            << locked.output;
    }
    EXPECT_EQ(vm_info("velix_net", "cableconnected1"), "on");
    // A paused machine's link can be switched too.
    ASSERT_EQ(run({"controlvm", "velix_net", "pause"}).status, 0);
    EXPECT_EQ(run({"controlvm", "velix_net", "setlinkstate1", "off"}).status, 0);
    EXPECT_EQ(vm_info("velix_net", "cableconnected1"), "off");
}

// A hostile guest's tools: links that point out of the shared folder and
// files of gigabytes that take no disk space.
TEST_F(GuestTest, HostileGuestLeavesLinksAndSparseFiles) {
    build_vm("velix_hostile",
             "at 0 file input.txt real\\n\n"
             "at 0 symlink input.txt ../../outside.txt\n"
             "at 0 sparse huge 6000000000 0\\n1\\n\n"
             "at 0 file up yes\n");
    start_vm("velix_hostile");
    const std::string shared = slot_ + "/shared/";
    // The file "up" is the script's last step, so its arrival tells that the link and the sparse
    // file are in place.
    ASSERT_TRUE(wait_until([&] { return file_exists(shared + "up"); })) << vm_log("velix_hostile");
    char target[256] = {};
    // readlink adds no terminating zero; the zeroed buffer, one byte longer than the limit passed,
    // supplies it.
    ASSERT_GT(readlink((shared + "input.txt").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../../outside.txt");
    struct stat info;
    ASSERT_EQ(stat((shared + "huge").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 6000000000LL);
    // st_blocks counts units of 512 bytes, so at most 1953 of them may back the 6000000000 bytes.
    EXPECT_LT(info.st_blocks * 512LL, 1000000LL);
    char start[6] = {};
    FILE* file = fopen((shared + "huge").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fread(start, 1, sizeof start, file), sizeof start);
    fclose(file);
    // The text covers 4 bytes and the hole reads as zeros. The explicit length 6 keeps those two
    // zeros, where a plain C string would end at the first.
    EXPECT_EQ(std::string(start, sizeof start), std::string("0\n1\n\0\0", 6));
}

TEST_F(GuestTest, ScriptErrorsAreReportedInTheLog) {
    build_vm("velix_bad", "heartbeat hb 1\nat soon poweroff\n");
    start_vm("velix_bad");
    EXPECT_TRUE(wait_until([&] {
        return vm_log("velix_bad").find("Guest Log: guest script error") != std::string::npos;
    }));
    EXPECT_NE(vm_log("velix_bad").find("line 3: at soon poweroff"), std::string::npos)
        << vm_log("velix_bad");
    EXPECT_EQ(state_of("velix_bad"), "running");
    // One bad line keeps the correct heartbeat line before it from running too, while the machine
    // itself stays up.
    EXPECT_FALSE(file_exists(slot_ + "/shared/hb"));
}

}  // namespace
}  // namespace standin_test
