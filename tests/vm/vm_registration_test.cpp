// Registering a saved VM and the two queries behind the choice between
// registering and building: is the VM registered, is its disk known. Each
// is reached through bring_up, and judged by the commands that follow it.
#include <gtest/gtest.h>

#include <filesystem>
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
        settings.image_file = "vm_image.vdi";
        settings.cache_file = "vm_cache.vdi";
        configure();
        // An earlier run built the VM completely.
        write_file("vbox_build_complete", "velix_vm\n");
    }

    // bring_up with the wrapper log it wrote.
    int bring_up() {
        capture_log();
        int result = vm.bring_up(false, [] { return false; });
        logged = log();
        return result;
    }

    // With register_only_mode, bring_up ends (E_FILE_OPEN) once the VM is
    // registered or built, before it touches the VM's state.
    void register_only() {
        settings.register_only_mode = true;
        configure();
    }

    // An earlier run left the VM's settings file in the slot.
    static void keep_settings_file() {
        std::filesystem::create_directories("velix_vm");
        write_file("velix_vm/velix_vm.vbox", "<VirtualBox/>\n");
    }

    Lines logged;
    const std::string query = "showvminfo \"velix_vm\" --machinereadable ";
    const std::string register_saved = "registervm \"" + slot + "/velix_vm/velix_vm.vbox\" ";
};

TEST_F(RegistrationTest, RegistersTheSettingsFileOfTheSlot) {
    // The operations aim at another VM first.
    settings.vm_base_name = "5f4c6b9e-1d2a-4e3b-8c7d-9a0b1c2d3e4f";
    configure();
    vm.adopt_named_vm();
    settings.vm_base_name = "velix_vm";
    register_only();
    keep_settings_file();
    fake.clear();
    fake.answer("showvminfo", not_found_output);
    EXPECT_EQ(E_FILE_OPEN, bring_up());
    EXPECT_EQ(Lines{"Register VM. (velix_vm, slot#3)"}, logged);
    EXPECT_EQ((Lines{query, register_saved}), arguments());
    EXPECT_EQ("velix_vm", VBOX_VM_PROBE::vm_id(vm));
}

// A VM that is not registered is registered from its settings file; a
// query that timed out is a retry; any other answer counts as registered.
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
    register_only();
    keep_settings_file();
    for (const CASE& c : cases) {
        fake.clear();
        fake.answer("showvminfo", c.output, -1, c.status);
        EXPECT_EQ(c.result == E_TIMED_OUT ? VM_RETRY_LATER : E_FILE_OPEN, bring_up()) << c.output;
        Lines expected = {query};
        if (c.result == E_ABSENT) expected.push_back(register_saved);
        EXPECT_EQ(expected, arguments()) << c.output;
        Lines query_lines = logged;
        if (c.result == E_ABSENT) {
            ASSERT_FALSE(query_lines.empty()) << c.output;
            EXPECT_EQ("Register VM. (velix_vm, slot#3)", query_lines.back());
            query_lines.pop_back();
        }
        if (c.logs_error) {
            // A result code of VirtualBox's adds the line of its name.
            ASSERT_EQ(c.result == 0 ? 1u : 2u, query_lines.size());
            EXPECT_EQ("Error in registration for VM: " + std::to_string(c.result) +
                          "\nArguments:\nVBoxManage -q showvminfo \"velix_vm\" --machinereadable \nOutput:\n" + c.output,
                      query_lines[0]);
        } else {
            EXPECT_TRUE(query_lines.empty()) << c.output;
        }
    }
}

// A VM that is not registered and has no settings file: a known disk sends
// bring_up to purge the stale VM holding it (whose first step looks up the
// task's disk again), an unknown one to the build. Both are cut short at
// that step, so the list ends with it.
TEST_F(RegistrationTest, TellsWhetherTheDiskIsKnown) {
    const std::string image = "showhdinfo \"" + slot + "/vm_image.vdi\" ";
    const std::string cache = "showhdinfo \"" + slot + "/vm_cache.vdi\" ";
    const std::string create = "createvm --name \"velix_vm\" --basefolder \"" + slot + "\" --ostype \"\" --register";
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
        job.enable_isocontextualization = c.iso_and_cache;
        job.enable_cache_disk = c.iso_and_cache;
        configure();
        fake.clear();
        fake.answer("showvminfo", not_found_output);
        // Each disk answers its first lookup; every later lookup and the
        // build's first command time out, which ends the bring-up at once.
        fake.answer("vm_image.vdi", c.image_output, 1);
        if (!c.cache_output.empty()) fake.answer("vm_cache.vdi", c.cache_output, 1);
        fake.answer("showhdinfo", "", -1, E_TIMED_OUT);
        fake.answer("createvm", "", -1, E_TIMED_OUT);
        EXPECT_EQ(VM_RETRY_LATER, bring_up()) << c.image_output;
        Lines expected = {query};
        expected.insert(expected.end(), c.commands.begin(), c.commands.end());
        expected.push_back(c.known ? (c.iso_and_cache ? cache : image) : create);
        EXPECT_EQ(expected, arguments()) << c.image_output;
        // The lookups log nothing: the first line is the next step's.
        ASSERT_FALSE(logged.empty()) << c.image_output;
        if (c.known) {
            EXPECT_EQ(0u, logged[0].rfind("Error in get HDD info for VM: ", 0)) << logged[0];
        } else {
            EXPECT_EQ("Create VM. (velix_vm, slot#3)", logged[0]);
        }
    }
}

}  // namespace
