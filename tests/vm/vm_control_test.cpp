// The controller as it is made and handed its values: what a new one
// knows and where its runs go, the settings file it looks for, the scratch
// directory and the floppy channel that the build opens.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "floppy/floppy_io.h"
#include "support/error_codes.h"
#include "tests/vm/vm_fixture.h"

namespace {

const char* const not_found =
    "VBoxManage: error: Could not find a registered machine named 'velix_vm'\n"
    "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component VirtualBoxWrap\n";

class VmControlTest : public VmTest {
protected:
    // A bring-up that stops after the registration or the build, VirtualBox
    // knowing neither the VM nor its disk; the registering and creating
    // commands it ran.
    Lines register_or_build() {
        settings.register_only_mode = true;
        configure();
        fake.clear();
        fake.answer("showvminfo", not_found);
        fake.answer("showhdinfo", not_found);
        capture_log();
        EXPECT_EQ(E_FILE_OPEN, vm.bring_up(false, [] { return false; }));
        log();
        Lines out;
        for (const std::string& a : arguments()) {
            if (a.rfind("registervm ", 0) == 0 || a.rfind("createvm ", 0) == 0) out.push_back(a.substr(0, a.find(' ')));
        }
        return out;
    }
};

TEST_F(VmControlTest, ANewControllerIsHeadlessWithEverythingElseClear) {
    // What the driver hands in starts headless, everything else clear.
    const VM_SETTINGS defaults;
    EXPECT_TRUE(defaults.run_headless);
    EXPECT_FALSE(defaults.register_only_mode);
    EXPECT_EQ(0, defaults.rd_port);
    for (const std::string* text : {&defaults.vm_base_name, &defaults.vm_description, &defaults.vm_cpus,
                                    &defaults.image_file, &defaults.iso_file, &defaults.cache_file,
                                    &defaults.floppy_file}) {
        EXPECT_EQ("", *text);
    }

    FAKE_RUNNER runner;
    vboxmanage::VBOX_VM fresh{runner};
    const VM_FACTS& facts = fresh.facts();
    EXPECT_FALSE(facts.is_online || facts.is_paused || facts.is_saving || facts.is_restoring || facts.is_crashed ||
                 facts.is_saved || facts.network_off || facts.change_logged || facts.start_refused);
    EXPECT_EQ(0u, facts.state_answers);
    EXPECT_EQ(0, facts.vm_pid);
    EXPECT_EQ(0, facts.rd_port);
    EXPECT_EQ(0, facts.pf_host_port);
    for (const std::string* text : {&facts.vbox_version, &facts.vbox_version_banner, &facts.scratch_dir}) {
        EXPECT_EQ("", *text);
    }
    EXPECT_EQ("", VBOX_VM_PROBE::vm_id(fresh));
    const vboxmanage::GUEST_LOG_STAMP& stamp = VBOX_VM_PROBE::guest_log_stamp(fresh);
    EXPECT_EQ(0, stamp.hours + stamp.minutes + stamp.seconds + stamp.fraction);
    EXPECT_EQ(0.0, fresh.vm_cpu_seconds());
    EXPECT_EQ(0, fresh.vm_exit_status());
    // No log end and no start output read yet: no cause shows.
    EXPECT_FALSE(fresh.log_shows_hwvirt_disabled() || fresh.log_shows_hwvirt_missing() ||
                 fresh.log_shows_hwvirt_in_use() || fresh.log_shows_host_out_of_memory() ||
                 fresh.log_shows_guest_out_of_memory() || fresh.log_shows_disk_full());
    EXPECT_EQ(1, fresh.floppy_send("init data"));

    // Making it ran nothing; its runs, and those of the factory's
    // controller, go to the runner it was given.
    EXPECT_TRUE(runner.commands.empty());
    fresh.refresh_state(false);
    make_vm_control(runner)->refresh_state(false);
    EXPECT_EQ(2u, runner.commands.size());
    EXPECT_TRUE(fake.commands.empty());
}

TEST_F(VmControlTest, FindsTheSettingsFileOfTheVm) {
    EXPECT_EQ(Lines({"createvm"}), register_or_build());
    std::filesystem::create_directories("velix_vm");
    write_file("velix_vm/velix_vm.vbox", "<VirtualBox/>\n");
    EXPECT_EQ(Lines({"registervm"}), register_or_build());
    EXPECT_EQ(Lines({"showvminfo \"velix_vm\" --machinereadable ",
                     "registervm \"" + slot + "/velix_vm/velix_vm.vbox\" "}),
              arguments());
}

TEST_F(VmControlTest, TheScratchDirectoryIsBesideTheProjectOrInTheSlot) {
    std::string dir;
    EXPECT_TRUE(get_scratch_dir(init_data, dir));
    EXPECT_EQ(slot + "/project/scratch", dir);
    load_init_data("<project_dir></project_dir>\n");
    EXPECT_TRUE(get_scratch_dir(init_data, dir));
    EXPECT_EQ(slot + "/scratch", dir);
}

TEST_F(VmControlTest, WithoutAFloppyChannelNothingIsSent) {
    EXPECT_EQ(1, vm.floppy_send("init data"));
    job.enable_floppyio = true;
    configure();
    EXPECT_EQ(1, vm.floppy_send("init data"));

    // The build opens the channel; one that exists but is not enabled by
    // the job is not used either.
    settings.floppy_file = "floppy.img";
    register_or_build();
    job.enable_floppyio = false;
    configure();
    EXPECT_EQ(1, vm.floppy_send("init data"));
    job.enable_floppyio = true;
    configure();
    EXPECT_EQ(0, vm.floppy_send("init data"));
    FloppyIONS::FloppyIO guest("floppy.img", FloppyIONS::F_NORESET | FloppyIONS::F_NOCREATE | FloppyIONS::F_GUEST);
    std::string received;
    EXPECT_GE(guest.receive(received), 0);
    EXPECT_EQ("init data", received);
}

}  // namespace
