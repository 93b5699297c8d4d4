// The whole life of a machine as the VM controller drives it, from
// creation to removal with its media.
#include "tests/tools/vbox-standin/standin_fixture.h"

namespace standin_test {
namespace {

class LifecycleTest : public StandinTest {};

TEST_F(LifecycleTest, WholeLifeAsTheControllerDrivesIt) {
    const std::string vm = "velix_0123456789abcdef";
    build_vm(vm,
             "heartbeat hb 1\n"
             "progress fraction_done 100\n"
             "at 0 log booted with 100% of its memory\n"
             "at 4 file late step four\\n\n");
    const std::string image = slot_ + "/" + vm + ".vdi";
    const std::string settings = slot_ + "/" + vm + "/" + vm + ".vbox";
    ASSERT_TRUE(file_exists(settings));
    ASSERT_TRUE(file_exists(slot_ + "/" + vm + "/Logs"));

    // Registration detection and disk lookup.
    RUN info = run({"showvminfo", vm, "--machinereadable"});
    EXPECT_NE(info.output.find("name=\"" + vm + "\""), std::string::npos) << info.output;
    EXPECT_EQ(state_of(vm), "poweroff");
    std::string uuid = vm_info(vm, "UUID");
    RUN disk = run({"showhdinfo", image});
    EXPECT_NE(disk.output.find("(UUID: " + uuid + ")"), std::string::npos) << disk.output;

    // Start: the tool returns with its output closed, the VM process runs
    // on detached and names itself in the log.
    start_vm(vm);
    ASSERT_TRUE(wait_for_state(vm, "running"));
    int pid = logged_pid(vm);
    ASSERT_GT(pid, 0) << vm_log(vm);
    EXPECT_TRUE(process_running(pid));
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    int parent = 0;
    sscanf(stat.c_str() + stat.rfind(')') + 2, "%*c %d", &parent);
    EXPECT_NE(parent, getpid());
    EXPECT_TRUE(file_exists(slot_ + "/" + vm + "/Logs/VBoxStartup.log"));
    EXPECT_NE(read_file(home_ + "/VBoxSVC.log").find("startvm"), std::string::npos);

    // The guest works through the shared folder and its log.
    EXPECT_TRUE(wait_until([&] { return file_exists(slot_ + "/shared/hb"); }));
    EXPECT_TRUE(wait_until([&] { return file_exists(slot_ + "/shared/fraction_done"); }));
    EXPECT_TRUE(wait_until(
        [&] { return vm_log(vm).find("Guest Log: booted with 100% of") != std::string::npos; }));

    // Pause stops the guest clock; a snapshot keeps it.
    ASSERT_EQ(run({"controlvm", vm, "pause"}).status, 0);
    EXPECT_EQ(state_of(vm), "paused");
    double paused_at = guest_clock(vm);
    ASSERT_LT(paused_at, 4) << "the guest ran past its step before the snapshot";
    pause_seconds(0.3);
    EXPECT_EQ(guest_clock(vm), paused_at);
    RUN take = run({"snapshot", vm, "take", "velix_1"});
    ASSERT_EQ(take.status, 0) << take.output;
    RUN list = run({"snapshot", vm, "list"});
    EXPECT_NE(list.output.find("Name: velix_1 (UUID: "), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(") *"), std::string::npos) << list.output;

    ASSERT_EQ(run({"controlvm", vm, "resume"}).status, 0);
    EXPECT_EQ(state_of(vm), "running");
    ASSERT_TRUE(wait_until([&] { return file_exists(slot_ + "/shared/late"); }));
    EXPECT_EQ(read_file(slot_ + "/shared/late"), "step four\n");

    // Save: the process ends, the state is kept across unregistering and
    // registering from the settings file.
    RUN save = run({"controlvm", vm, "savestate"});
    ASSERT_EQ(save.status, 0) << save.output;
    EXPECT_EQ(state_of(vm), "saved");
    EXPECT_TRUE(wait_until([&] { return !process_running(pid); }));
    ASSERT_EQ(run({"unregistervm", vm}).status, 0);
    RUN gone = run({"showvminfo", vm, "--machinereadable"});
    EXPECT_NE(gone.output.find("VBOX_E_OBJECT_NOT_FOUND"), std::string::npos) << gone.output;
    EXPECT_TRUE(file_exists(settings));
    RUN again = run({"registervm", settings});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(state_of(vm), "saved");
    EXPECT_EQ(vm_info(vm, "UUID"), uuid);
    EXPECT_NE(run({"snapshot", vm, "list"}).output.find("velix_1"), std::string::npos);

    // Restore takes the guest back to before its step: it does it again.
    unlink((slot_ + "/shared/late").c_str());
    ASSERT_EQ(run({"snapshot", vm, "restorecurrent"}).status, 0);
    EXPECT_EQ(state_of(vm), "saved");
    EXPECT_NEAR(guest_clock(vm), paused_at, 0.01);
    start_vm(vm);
    EXPECT_TRUE(wait_for_state(vm, "running"));
    EXPECT_TRUE(wait_until([&] { return file_exists(slot_ + "/shared/late"); }));
    int second_pid = logged_pid(vm);
    EXPECT_NE(second_pid, pid);

    // Power off, then remove everything as the controller does.
    ASSERT_EQ(run({"controlvm", vm, "poweroff"}).status, 0);
    EXPECT_EQ(state_of(vm), "poweroff");
    EXPECT_TRUE(wait_until([&] { return !process_running(second_pid); }));
    RUN snapshots = run({"snapshot", vm, "list"});
    std::string snapshot_uuid = snapshots.output.substr(snapshots.output.find("(UUID: ") + 7, 36);
    EXPECT_EQ(run({"snapshot", vm, "delete", snapshot_uuid}).status, 0);
    EXPECT_NE(run({"snapshot", vm, "list"}).output.find("does not have any snapshots"),
              std::string::npos);
    EXPECT_EQ(run({"bandwidthctl", vm, "remove", vm + "_net"}).status, 0);
    EXPECT_EQ(run({"storagectl", vm, "--name", "Hard Disk Controller", "--remove"}).status, 0);
    EXPECT_EQ(run({"unregistervm", vm, "--delete"}).status, 0);
    EXPECT_FALSE(file_exists(slot_ + "/" + vm));
    EXPECT_TRUE(file_exists(image));
    EXPECT_EQ(run({"closemedium", "disk", image, "--delete"}).status, 0);
    EXPECT_FALSE(file_exists(image));
    EXPECT_NE(run({"showhdinfo", image}).output.find("VBOX_E_OBJECT_NOT_FOUND"), std::string::npos);
}

// The guest ending by itself: powering off leaves "poweroff", a crash or a
// killed VM process "aborted"; each time the process is gone.
TEST_F(LifecycleTest, GuestEndingsGiveTheirStates) {
    struct CASE {
        const char* script;
        bool kill_process;
        const char* state;
    };
    const CASE cases[] = {
        {"at 0.5 poweroff\n", false, "poweroff"},
        {"at 0.5 crash\n", false, "aborted"},
        {"at 0.5 guru\n", false, "gurumeditation"},
        {"", true, "aborted"},
    };
    int index = 0;
    for (const CASE& c : cases) {
        std::string vm = "velix_end" + std::to_string(index++);
        build_vm(vm, c.script);
        start_vm(vm);
        int pid = logged_pid(vm);
        ASSERT_GT(pid, 0);
        if (c.kill_process) {
            ASSERT_TRUE(wait_for_state(vm, "running"));
            kill(pid, SIGKILL);
        }
        EXPECT_TRUE(wait_for_state(vm, c.state)) << vm << " is " << state_of(vm);
        if (std::string(c.state) != "gurumeditation") {
            EXPECT_TRUE(wait_until([pid] { return !process_running(pid); })) << vm;
        } else {
            EXPECT_EQ(run({"controlvm", vm, "poweroff"}).status, 0);
            EXPECT_EQ(state_of(vm), "poweroff");
        }
    }
}

}  // namespace
}  // namespace standin_test
