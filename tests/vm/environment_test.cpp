// Finding VirtualBox: search path, home directory, version, host check,
// extension pack, guest additions image and bridged interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "support/error_codes.h"
#include "tests/vm/vm_fixture.h"
#include "vm/search_path.h"

namespace {

class EnvironmentTest : public VmTest {
protected:
    SAVED_ENV saved_env;
};

const char* const hostinfo_output =
    "Host Information:\n\n"
    "Host time: 2026-12-22T04:00:00.000000000Z\n"
    "Processor online count: 4\n"
    "Processor count: 4\n"
    "Processor supports HW virtualization: yes\n"
    "Memory size: 7928 MByte\n"
    "Operating system: Linux\n";

const char* const systemproperties_head =
    "Minimum guest RAM size:          4 Megabytes\n"
    "Default machine folder:          /root/machines\n";

const char* const bridgedifs_output =
    "Name:            eth0\n"
    "GUID:            30687465-0000-4000-8000-0242ac110002\n"
    "DHCP:            Disabled\n"
    "IPAddress:       172.17.0.2\n"
    "Status:          Up\n"
    "\n"
    "Name:            eth1\n"
    "GUID:            30687465-0000-4000-8000-0242ac110003\n";

const char* const extpacks_output =
    "Extension Packs: 1\n"
    "Pack no. 0:   Oracle VM VirtualBox Extension Pack\n"
    "Version:      7.0.14\n"
    "Module:       VBoxVRDP\n"
    "Usable:       true\n";

std::set<std::string> present;
bool fake_exists(const char* path) { return present.count(path) != 0; }

TEST_F(EnvironmentTest, TheSearchPathPrefersUsrBinAndNeverCombinesThePrefixes) {
    struct CASE {
        std::set<std::string> files;
        const char* path;
    } cases[] = {
        {{"/usr/local/bin/VBoxManage", "/usr/bin/VBoxManage"}, "/usr/bin/:/bin:/sbin"},
        {{"/usr/bin/VBoxManage"}, "/usr/bin/:/bin:/sbin"},
        {{"/usr/local/bin/VBoxManage"}, "/usr/local/bin/:/bin:/sbin"},
        {{}, ""},
    };
    for (const CASE& c : cases) {
        present = c.files;
        EXPECT_EQ(c.path, vbox_search_path("/bin:/sbin", fake_exists));
    }
}

TEST_F(EnvironmentTest, ReadsTheVersionAsThreeNumbers) {
    struct CASE {
        const char* output;
        const char* version;
        const char* banner;
    } cases[] = {
        {"5.1.26r117224\n", "5.1.26", "VirtualBox VboxManage Interface (Version: 5.1.26)"},
        {"7.0.14_Ubuntur161095\r\n", "7.0.14", "VirtualBox VboxManage Interface (Version: 7.0.14)"},
        {"6.1.5", "6.1.5", "VirtualBox VboxManage Interface (Version: 6.1.5)"},
        // Warnings printed before the version.
        {"WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
         "         available for the current kernel (6.8.0-45-generic) or it failed to\n"
         "         load. Please recompile the kernel module and install it by\n\n"
         "           sudo /sbin/vboxconfig\n\n"
         "         You will not be able to start VMs until this problem is fixed.\n"
         "7.0.14r161095\n",
         "7.0.14", "VirtualBox VboxManage Interface (Version: 7.0.14)"},
        {"Warning: program compiled against libxml 212 using older 209\r\n6.1.50r161033\r\n", "6.1.50",
         "VirtualBox VboxManage Interface (Version: 6.1.50)"},
        {"Warning: version 7.1.2 is not supported\nVBoxManage: error: 7.1.2\n", "Unknown",
         "VirtualBox VboxManage Interface (Version: Unknown)"},
        {"5.1\n", "Unknown", "VirtualBox VboxManage Interface (Version: Unknown)"},
        {"99999999999.1.1\n", "Unknown", "VirtualBox VboxManage Interface (Version: Unknown)"},
        {"", "Unknown", "VirtualBox VboxManage Interface (Version: Unknown)"},
    };
    for (const CASE& c : cases) {
        FAKE_RUNNER answers;
        answers.answer("--version", c.output);
        vm.runner = &answers;
        EXPECT_EQ(0, vm.setup_environment());
        EXPECT_EQ(c.version, vm.vbox_version) << c.output;
        EXPECT_EQ(c.banner, vm.vbox_version_banner);
        if (vm.vbox_version == "Unknown") {
            EXPECT_FALSE(vm.version_newer_than(0, 0, 0));
        }
    }
}

TEST_F(EnvironmentTest, SetsUpTheScratchDirectoryAndLooksForGuestAdditions) {
    write_file("additions.iso", "iso");
    fake.answer("--version", "7.0.14r161095\n");
    fake.answer("list systemproperties",
                std::string(systemproperties_head) + "Default Guest Additions ISO:     " + slot + "/additions.iso\n");
    EXPECT_EQ(0, vm.setup_environment());
    EXPECT_EQ(Lines({"--version ", "list systemproperties"}), arguments());
    EXPECT_EQ(slot + "/project/scratch", vm.scratch_dir);
    EXPECT_EQ(slot + "/additions.iso", vm.guest_additions_iso);
    EXPECT_EQ("", vm.vbox_program_dir);
}

TEST_F(EnvironmentTest, AFailingVersionCommandFailsTheSetUp) {
    fake.answer("--version", "VBoxManage: error: Code E_FAIL (0x80004005)\n");
    capture_log();
    EXPECT_EQ(static_cast<int>(0x80004005u), vm.setup_environment());
    log();
    EXPECT_EQ("", vm.vbox_version);
    for (const std::string& a : arguments()) EXPECT_EQ("--version ", a);
}

TEST_F(EnvironmentTest, TakesTheHomeDirectoryFromTheEnvironment) {
    setenv("HOME", "/home/volunteer", 1);
    unsetenv("VBOX_USER_HOME");
    vm.setup_environment();
    EXPECT_EQ("/home/volunteer/.VirtualBox", vm.vbox_user_home);
    EXPECT_EQ(nullptr, getenv("VBOX_USER_HOME"));

    setenv("VBOX_USER_HOME", "/opt/vbox-home", 1);
    vm.setup_environment();
    EXPECT_EQ("/opt/vbox-home", vm.vbox_user_home);
}

// The environment may shorten the limits of a start and of a save, never
// lengthen them; anything but a number of seconds in range is logged and
// leaves the limit as it is.
TEST_F(EnvironmentTest, TheEnvironmentMayOnlyShortenTheStartAndSaveLimits) {
    SAVED_ENV limits({"KELPVISOR_START_LIMIT", "KELPVISOR_SAVE_LIMIT"});
    struct CASE {
        const char* value;  // null: unset
        double start;
        double save;
        int ignored;  // lines logged
    } cases[] = {
        {nullptr, 600, 1800, 0}, {"12.5", 12.5, 12.5, 0}, {"600", 600, 600, 0},  {"1200", 600, 1200, 1},
        {"0", 600, 1800, 2},     {"-3", 600, 1800, 2},    {"5s", 600, 1800, 2},  {"nan", 600, 1800, 2},
        {"", 600, 1800, 2},
    };
    for (const CASE& c : cases) {
        for (const char* name : {"KELPVISOR_START_LIMIT", "KELPVISOR_SAVE_LIMIT"}) {
            if (c.value)
                setenv(name, c.value, 1);
            else
                unsetenv(name);
        }
        capture_log();
        vm.setup_environment();
        Lines logged = log();
        const char* value = c.value ? c.value : "(unset)";
        EXPECT_EQ(c.start, vm.start_timeout_seconds) << value;
        EXPECT_EQ(c.save, vm.save_timeout_seconds) << value;
        int ignored = 0;
        for (const std::string& line : logged) ignored += line.rfind("Ignoring KELPVISOR_", 0) == 0;
        EXPECT_EQ(c.ignored, ignored) << value;
    }
}

TEST_F(EnvironmentTest, KeepsVirtualBoxNextToTheProjectWithoutHomeOrUnderASandbox) {
    std::filesystem::create_directory("project");
    std::string expected = slot + "/project/../virtualbox";
    unsetenv("HOME");
    setenv("VBOX_USER_HOME", "/opt/vbox-home", 1);
    vm.setup_environment();
    EXPECT_EQ(expected, vm.vbox_user_home);
    EXPECT_STREQ(expected.c_str(), getenv("VBOX_USER_HOME"));
    EXPECT_TRUE(std::filesystem::is_directory("virtualbox"));

    std::filesystem::remove("virtualbox");
    setenv("HOME", "/home/volunteer", 1);
    unsetenv("VBOX_USER_HOME");
    load_init_data("<using_sandbox>1</using_sandbox>\n");
    vm.setup_environment();
    EXPECT_EQ(expected, vm.vbox_user_home);
    EXPECT_STREQ(expected.c_str(), getenv("VBOX_USER_HOME"));
    EXPECT_TRUE(std::filesystem::is_directory("virtualbox"));
}

TEST_F(EnvironmentTest, WithoutAProjectDirectoryEverythingStaysInTheSlot) {
    load_init_data("<project_dir></project_dir>\n");
    bool root_home_existed = std::filesystem::exists("/virtualbox");
    unsetenv("HOME");
    vm.setup_environment();
    EXPECT_EQ(slot + "/virtualbox", vm.vbox_user_home);
    EXPECT_STREQ((slot + "/virtualbox").c_str(), getenv("VBOX_USER_HOME"));
    EXPECT_TRUE(std::filesystem::is_directory("virtualbox"));
    EXPECT_EQ(slot + "/scratch", vm.scratch_dir);
    EXPECT_EQ(root_home_existed, std::filesystem::exists("/virtualbox"));
}

TEST_F(EnvironmentTest, ComparesVersionsNumberByNumber) {
    struct CASE {
        const char* installed;
        int major, minor, release;
        bool newer;
    } cases[] = {
        {"4.2.0", 4, 2, 0, false}, {"4.2.1", 4, 2, 0, true},  {"5.0.0", 4, 2, 0, true},
        {"4.3.0", 4, 3, 0, false}, {"4.10.0", 4, 3, 0, true}, {"3.9.9", 4, 2, 0, false},
        {"4.1.99", 4, 2, 0, false}, {"Unknown", 4, 2, 0, false}, {"", 0, 0, 0, false},
    };
    for (const CASE& c : cases) {
        vm.vbox_version = c.installed;
        EXPECT_EQ(c.newer, vm.version_newer_than(c.major, c.minor, c.release)) << c.installed;
    }
}

TEST_F(EnvironmentTest, ChecksTheHostInformation) {
    struct CASE {
        std::string output;
        bool usable;
        const char* message;
        Lines logged;
    } cases[] = {
        {hostinfo_output, true, "untouched", {}},
        {"", false, "Communication with VM Hypervisor failed.",
         {"WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).",
          "WARNING: Communication with VM Hypervisor failed."}},
        {"Host Information:\n\nHost time: now\n", false, "Communication with VM Hypervisor failed.",
         {"WARNING: Communication with VM Hypervisor failed."}},
        {"WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
         "         available for the current kernel.\n" +
             std::string(hostinfo_output),
         false, "Please update/recompile VirtualBox kernel drivers.",
         {"WARNING: The VirtualBox kernel modules are not loaded.",
          "WARNING: Please update/recompile VirtualBox kernel drivers."}},
        {"WARNING: The VirtualBox kernel modules are not loaded.\n" + std::string(hostinfo_output), false,
         "Please update/recompile VirtualBox kernel drivers.",
         {"WARNING: The VirtualBox kernel modules are not loaded.",
          "WARNING: Please update/recompile VirtualBox kernel drivers."}},
        {"Warning: program compiled against libexample 2.9 using older 2.8\n" + std::string(hostinfo_output),
         false, "Please update/reinstall VirtualBox", {"WARNING: VirtualBox incompatible dependencies detected."}},
    };
    for (const CASE& c : cases) {
        FAKE_RUNNER answers;
        answers.answer("list hostinfo ", c.output);
        vm.runner = &answers;
        std::string message = "untouched";
        capture_log();
        EXPECT_EQ(c.usable, vm.check_hypervisor(message)) << c.output;
        EXPECT_EQ(c.logged, log());
        EXPECT_EQ(c.message, message);
    }
}

TEST_F(EnvironmentTest, AFailingHostInfoCommandIsNotUsable) {
    fake.answer("list hostinfo", std::string(hostinfo_output) + "error (0x80004005)\n");
    std::string message = "untouched";
    capture_log();
    EXPECT_FALSE(vm.check_hypervisor(message));
    log();
    EXPECT_EQ("untouched", message);
}

TEST_F(EnvironmentTest, DetectsTheRemoteDisplayExtensionPack) {
    struct CASE {
        std::string output;
        bool found;
    } cases[] = {
        {extpacks_output, true},
        {"Extension Packs: 0\n", false},
        {"Pack no. 0:   Oracle VM VirtualBox Extension Pack\nModule:\n", false},
        // The name since version 7.
        {"Extension Packs: 1\nPack no. 0:   Oracle VirtualBox Extension Pack\nVersion:      7.1.4\n"
         "VRDE Module:  VBoxVRDP\n",
         true},
        {"Extension Packs: 1\nPack no. 0:   Some Other Extension Pack\nVRDE Module:  VBoxVRDP\n", false},
        {std::string(extpacks_output) + "error (0x80004005)\n", false},
    };
    for (const CASE& c : cases) {
        FAKE_RUNNER answers;
        answers.answer("list extpacks", c.output);
        vm.runner = &answers;
        capture_log();
        EXPECT_EQ(c.found, vm.has_rdp_extpack()) << c.output;
        EXPECT_TRUE(log().empty());
        EXPECT_EQ(1u, answers.commands.size());
    }
}

TEST_F(EnvironmentTest, FindsAnExistingGuestAdditionsImage) {
    write_file("additions.iso", "iso");
    struct CASE {
        std::string output;
        int result;
        std::string path;
    } cases[] = {
        {std::string(systemproperties_head) + "Default Guest Additions ISO:     " + slot + "/additions.iso  \n" +
             "Logging Level:                   all\n",
         0, slot + "/additions.iso"},
        {"Default Guest Additions ISO:" + slot + "/additions.iso", 0, slot + "/additions.iso"},
        {std::string(systemproperties_head) + "Default Guest Additions ISO:     /nowhere/additions.iso\n", E_ABSENT,
         ""},
        {std::string(systemproperties_head) + "Default Guest Additions ISO:     \n", E_ABSENT, ""},
        {systemproperties_head, E_ABSENT, "untouched"},
    };
    for (const CASE& c : cases) {
        FAKE_RUNNER answers;
        answers.answer("list systemproperties", c.output);
        vm.runner = &answers;
        std::string path = "untouched";
        EXPECT_EQ(c.result, vm.find_guest_additions(path)) << c.output;
        EXPECT_EQ(c.path, path);
    }
}

TEST_F(EnvironmentTest, UsesTheFirstBridgedInterface) {
    struct CASE {
        std::string output;
        int result;
        std::string name;
    } cases[] = {
        {bridgedifs_output, 0, "eth0"},
        {"Name: wlan0", 0, "wlan0"},
        {"Name:   \nGUID: x\n", E_ABSENT, ""},
        {"", E_ABSENT, "untouched"},
    };
    for (const CASE& c : cases) {
        FAKE_RUNNER answers;
        answers.answer("list bridgedifs", c.output);
        vm.runner = &answers;
        std::string name = "untouched";
        EXPECT_EQ(c.result, vm.find_bridged_interface(name)) << c.output;
        EXPECT_EQ(c.name, name);
    }
}

}  // namespace
