// A whole VM lifecycle against the VirtualBox stand-in with the real shell
// runner: built and started by bring_up, paused, resumed, checkpointed,
// saved, registered again from its settings file by a new controller,
// started from its saved state and torn down, leaving VirtualBox with no VM.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/proc_util.h"
#include "tests/common/wait.h"
#include "tests/vm/vm_fixture.h"
#include "vm/result_codes.h"
#include "vm/vbox_call.h"

namespace {

const std::string standin_dir = std::string(KELP_BIN_DIR) + "/vbox-standin";

// The real runner, except that pauses last at most a second: the pause
// after a tear-down gives a real hypervisor time for background work that
// the stand-in does not have.
class CAPPED_PAUSE_RUNNER final : public COMMAND_RUNNER {
public:
    RUN_RESULT run(const COMMAND& command, std::string& output) override {
        return process_runner().run(command, output);
    }
    void pause(double seconds) override { process_runner().pause(seconds < 1.0 ? seconds : 1.0); }
    double now() override { return process_runner().now(); }
};

class StandinLifecycleTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        if (!std::filesystem::exists(standin_dir + "/VBoxManage")) {
            GTEST_SKIP() << "no VirtualBox stand-in in " << standin_dir;
        }
        setenv("PATH", (standin_dir + ":" + std::string(getenv("PATH") ? getenv("PATH") : "")).c_str(), 1);
        std::filesystem::create_directory("vbox_home");
        setenv("VBOX_USER_HOME", (slot + "/vbox_home").c_str(), 1);
        // A safety net: a VM process left behind by a failed test ends by
        // itself.
        write_file("scenario.txt", "vm_lifetime = 600\n");
        setenv("KELP_VBOX_SCENARIO", (slot + "/scenario.txt").c_str(), 1);
        write_file("velix_vm.vdi", "a disk image\n");
    }

    void TearDown() override {
        for (int pid : vm_pids) {
            if (process_alive(pid)) kill(pid, SIGKILL);
        }
        VmTest::TearDown();
    }

    // The settings the wrapper driver gives a controller before bring_up.
    void prepare(vboxmanage::VBOX_VM& controller) {
        settings.vm_description = "lifecycle test";
        settings.vm_cpus = "1";
        settings.image_file = "velix_vm.vdi";
        job.os_name = "Linux26";
        job.memory_size_mb = 256;
        controller.configure(settings, job, init_data);
        ASSERT_EQ(0, controller.setup_environment());
    }

    // Polls the VM's state until `done` holds; false after two minutes.
    static bool wait_for(vboxmanage::VBOX_VM& controller, const std::function<bool()>& done) {
        return wait_until(
            [&] {
                controller.refresh_state(false);
                return done();
            },
            120);
    }

    // Runs VBoxManage with `arguments` as the test's own look at the
    // stand-in; its output, expected to carry no result code.
    std::string vboxmanage(const std::vector<std::string>& arguments) {
        vboxmanage::VBOX_CALL call("test query");
        for (const std::string& argument : arguments) call.arg(argument);
        std::string output;
        EXPECT_EQ(0, runner.run(vboxmanage::vbox_command(call), output).status) << output;
        EXPECT_EQ(0, vboxmanage::result_code_in_output(output)) << output;
        return output;
    }

    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    CAPPED_PAUSE_RUNNER runner;
    vboxmanage::VBOX_VM first{runner};
    std::vector<int> vm_pids;
    SAVED_ENV saved_env_{"PATH", "VBOX_USER_HOME", "KELP_VBOX_SCENARIO"};
};

TEST_F(StandinLifecycleTest, BuildRunCheckpointSaveRestoreAndTearDown) {
    const VM_FACTS& facts = first.facts();
    capture_log();
    prepare(first);
    ASSERT_EQ(0, first.bring_up(false, [] { return false; }));
    const int first_pid = facts.vm_pid;
    vm_pids.push_back(first_pid);
    ASSERT_TRUE(process_alive(first_pid));
    ASSERT_TRUE(wait_for(first, [&] { return facts.is_online && !facts.is_paused; }));
    EXPECT_TRUE(std::filesystem::exists("velix_vm/velix_vm.vbox"));

    ASSERT_EQ(0, first.pause_vm());
    ASSERT_TRUE(wait_for(first, [&] { return facts.is_paused; }));
    ASSERT_EQ(0, first.resume_vm());
    ASSERT_TRUE(wait_for(first, [&] { return facts.is_online && !facts.is_paused; }));

    // Two checkpoints: only the newer snapshot survives.
    ASSERT_EQ(0, first.take_snapshot(120.5));
    ASSERT_EQ(0, first.take_snapshot(240.9));
    std::string snapshots = vboxmanage({"snapshot", "velix_vm", "list"});
    EXPECT_EQ(1, count(snapshots, "(UUID: ")) << snapshots;
    EXPECT_EQ(1, count(snapshots, "velix_240")) << snapshots;
    ASSERT_TRUE(wait_for(first, [&] { return facts.is_online && !facts.is_paused; }));

    ASSERT_EQ(0, first.save_and_stop());
    EXPECT_FALSE(facts.is_online);
    EXPECT_NE(std::string::npos, vboxmanage({"showvminfo", "velix_vm", "--machinereadable"}).find("VMState=\"saved\""));

    // The next run of the task finds the VM unregistered but its settings
    // file in the slot directory.
    vboxmanage({"unregistervm", "velix_vm"});
    ASSERT_TRUE(std::filesystem::exists("velix_vm/velix_vm.vbox"));
    vboxmanage::VBOX_VM again{runner};
    const VM_FACTS& again_facts = again.facts();
    prepare(again);
    ASSERT_EQ(0, again.bring_up(true, [] { return false; }));
    const int again_pid = again_facts.vm_pid;
    vm_pids.push_back(again_pid);
    ASSERT_TRUE(wait_for(again, [&] {
        return again_facts.is_online && !again_facts.is_paused && !again_facts.is_restoring;
    }));
    Lines logged = log();
    EXPECT_TRUE(has_line(logged, "Successfully started VM. (PID = '" + std::to_string(first_pid) + "')"));
    EXPECT_TRUE(has_line(logged, "Register VM. (velix_vm, slot#3)"));
    // The saved state is newer than the snapshot: the VM starts from it.
    EXPECT_FALSE(has_line(logged, "Restore from previously saved snapshot."));

    capture_log();
    again.tear_down();
    log();
    EXPECT_FALSE(again_facts.is_online);
    EXPECT_EQ("", vboxmanage({"list", "vms"}));
    EXPECT_FALSE(std::filesystem::exists("velix_vm.vdi"));
    wait_until([&] { return !process_alive(again_pid); }, 120);
    EXPECT_FALSE(process_alive(again_pid));
}

}  // namespace
