// Registering a saved VM and the two queries behind the choice between
// registering and building: is the VM registered, is its disk known.
#include <gtest/gtest.h>

#include <string>

#include "support/error_codes.h"
#include "tests/vm/vm_fixture.h"

namespace {

const char* const not_found_output =
    "VBoxManage: error: No machine named 'velix_vm' is registered\n"
    "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)\n";

const char* const hdinfo_output =
    "UUID:           0c2b5a9e-6f36-4d0a-9a1e-3d5b8f8c1a10\n"
    "State:          created\n"
    "Location:       /slots/3/vm_image.vdi\n"
    "Storage format: VDI\n"
    "In use by VMs:  velix_vm (UUID: 5f4c6b9e-1d2a-4e3b-8c7d-9a0b1c2d3e4f)\n";

class RegistrationTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        vm.image_file = "vm_image.vdi";
        vm.cache_file = "vm_cache.vdi";
    }
};

TEST_F(RegistrationTest, RegistersTheSettingsFileOfTheSlot) {
    vm.vm_id = "5f4c6b9e-1d2a-4e3b-8c7d-9a0b1c2d3e4f";
    capture_log();
    EXPECT_EQ(0, vm.register_saved_vm());
    EXPECT_EQ(Lines{"Register VM. (velix_vm, slot#3)"}, log());
    EXPECT_EQ(Lines{"registervm \"" + slot + "/velix_vm/velix_vm.vbox\" "}, arguments());
    EXPECT_EQ("velix_vm", vm.vm_id);
}

TEST_F(RegistrationTest, TellsWhetherTheVmIsRegistered) {
    struct CASE {
        std::string output;
        int status;
        int result;
        bool logs_error;
    } cases[] = {
        {"name=\"velix_vm\"\ngroups=\"/\"\nostype=\"Linux26\"\nVMState=\"poweroff\"\n", 0, 0,
         false},
        {not_found_output, 0, E_ABSENT, false},
        {"registered machines: none; VBOX_E_OBJECT_NOT_FOUND", 0, E_ABSENT, false},
        {"name=\"velix_vm\"", E_TIMED_OUT, E_TIMED_OUT, false},
        {"name=\"velix_vm_2\"\n", 0, 0, true},
        {"VBoxManage: error: Code E_FAIL (0x80004005)\nname=\"velix_vm\"\n", 0, static_cast<int>(0x80004005u), true},
    };
    for (const CASE& c : cases) {
        fake.clear();
        fake.answer("showvminfo", c.output, -1, c.status);
        capture_log();
        EXPECT_EQ(c.result, vm.query_registration()) << c.output;
        Lines logged = log();
        EXPECT_EQ(Lines{"showvminfo \"velix_vm\" --machinereadable "}, arguments());
        if (c.logs_error) {
            // A result code of VirtualBox's adds the line of its name.
            ASSERT_EQ(c.result == 0 ? 1u : 2u, logged.size());
            EXPECT_EQ("Error in registration for VM: " + std::to_string(c.result) +
                          "\nArguments:\nVBoxManage -q showvminfo \"velix_vm\" --machinereadable \nOutput:\n" + c.output,
                      logged[0]);
        } else {
            EXPECT_TRUE(logged.empty()) << c.output;
        }
    }
}

TEST_F(RegistrationTest, TellsWhetherTheDiskIsKnown) {
    const std::string image = "showhdinfo \"" + slot + "/vm_image.vdi\" ";
    const std::string cache = "showhdinfo \"" + slot + "/vm_cache.vdi\" ";
    const char* unknown = "VBoxManage: error: The medium's file is missing\n"
                          "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004)\n";
    struct CASE {
        std::string image_output;
        bool iso_and_cache;
        std::string cache_output;
        bool known;
        Lines commands;
    } cases[] = {
        {hdinfo_output, false, "", true, {image}},
        {unknown, false, hdinfo_output, false, {image}},
        {"UUID: 1\nVBOX_E_OBJECT_NOT_FOUND\n", false, "", false, {image}},
        {"UUID {x} of the medium does not match the value {y} stored in the media registry\n", false, "", false,
         {image}},
        {hdinfo_output, true, "", true, {image}},
        {unknown, true, hdinfo_output, true, {image, cache}},
        {unknown, true, unknown, false, {image, cache}},
    };
    for (const CASE& c : cases) {
        fake.clear();
        fake.answer("vm_image.vdi", c.image_output);
        fake.answer("vm_cache.vdi", c.cache_output);
        vm.job.enable_isocontextualization = c.iso_and_cache;
        vm.job.enable_cache_disk = c.iso_and_cache;
        capture_log();
        EXPECT_EQ(c.known, vm.disk_image_known()) << c.image_output;
        EXPECT_TRUE(log().empty());
        EXPECT_EQ(c.commands, arguments());
    }
}

}  // namespace
