// The controller's initial state and its slot-directory, scratch-directory
// and floppy helpers.
#include <gtest/gtest.h>

#include <string>

#include "support/error_codes.h"
#include "tests/vm/vm_fixture.h"

namespace {

using VboxBaseTest = VmTest;

TEST_F(VboxBaseTest, ANewControllerIsHeadlessWithEverythingElseClear) {
    vboxmanage::VBOX_VM fresh;
    EXPECT_TRUE(fresh.run_headless);
    EXPECT_FALSE(fresh.is_paused || fresh.network_off || fresh.is_online || fresh.is_saving || fresh.is_restoring ||
                 fresh.is_crashed || fresh.launched_ok || fresh.register_only_mode);
    EXPECT_EQ(0, fresh.vm_pid);
    EXPECT_EQ(0, fresh.rd_port);
    EXPECT_EQ(0.0, fresh.peak_cpu_seconds);
    const std::string* texts[] = {&fresh.vbox_user_home, &fresh.scratch_dir,       &fresh.vbox_program_dir,
                                  &fresh.guest_additions_iso, &fresh.vbox_version, &fresh.vbox_version_banner,
                                  &fresh.vm_log_tail,   &fresh.vm_base_name,       &fresh.vm_description,
                                  &fresh.vm_id,         &fresh.vm_cpus,            &fresh.image_file,
                                  &fresh.iso_file,      &fresh.cache_file,         &fresh.floppy_file};
    for (const std::string* text : texts) EXPECT_EQ("", *text);
    EXPECT_FALSE(fresh.floppy_channel);
    EXPECT_EQ(0, fresh.last_guest_log_stamp.hours + fresh.last_guest_log_stamp.fraction);
    EXPECT_EQ(&process_runner(), fresh.runner);
}

TEST_F(VboxBaseTest, TheSlotDirectoryIsTheWorkingDirectory) {
    std::string dir = "stale";
    EXPECT_TRUE(vm.get_slot_dir(dir));
    EXPECT_EQ(std::filesystem::current_path().string(), dir);
}

TEST_F(VboxBaseTest, ASlotPathTooLongForItsBufferGivesNothing) {
    std::string deep = std::string(120, 'a') + "/" + std::string(120, 'b');
    std::filesystem::create_directories(deep);
    std::filesystem::current_path(deep);
    std::string dir = "stale";
    EXPECT_FALSE(vm.get_slot_dir(dir));
    EXPECT_EQ("", dir);
}

TEST_F(VboxBaseTest, FindsTheSettingsFileOfTheVm) {
    EXPECT_FALSE(vm.vbox_file_exists());
    std::filesystem::create_directory("velix_vm");
    write_file("velix_vm/velix_vm.vbox", "<VirtualBox/>\n");
    EXPECT_TRUE(vm.vbox_file_exists());
}

TEST_F(VboxBaseTest, TheScratchDirectoryIsBesideTheProjectOrInTheSlot) {
    std::string dir;
    EXPECT_TRUE(get_scratch_dir(vm.init_data, dir));
    EXPECT_EQ(slot + "/project/scratch", dir);
    load_init_data("<project_dir></project_dir>\n");
    EXPECT_TRUE(get_scratch_dir(vm.init_data, dir));
    EXPECT_EQ(slot + "/scratch", dir);
}

TEST_F(VboxBaseTest, WithoutAFloppyChannelNothingIsSentOrReceived) {
    std::string data = "kept";
    EXPECT_EQ(1, vm.floppy_send("init data"));
    EXPECT_EQ(1, vm.floppy_receive(data));
    EXPECT_EQ("kept", data);

    // A channel that exists but is not enabled by the job is not used either.
    vm.floppy_channel.reset(new FloppyIONS::FloppyIO("floppy.img"));
    EXPECT_EQ(1, vm.floppy_send("init data"));
    vm.job.enable_floppyio = true;
    EXPECT_EQ(0, vm.floppy_send("init data"));
    FloppyIONS::FloppyIO guest("floppy.img", FloppyIONS::F_NORESET | FloppyIONS::F_NOCREATE | FloppyIONS::F_GUEST);
    std::string received;
    EXPECT_GE(guest.receive(received), 0);
    EXPECT_EQ("init data", received);
    EXPECT_GE(guest.send("result"), 0);
    EXPECT_EQ(0, vm.floppy_receive(data));
    EXPECT_EQ("result", data);
}

}  // namespace
