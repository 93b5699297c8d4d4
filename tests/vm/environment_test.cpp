// Finding VirtualBox: search path, home directory, version, host check,
// extension pack, guest additions image and bridged interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/error_codes.h"
#include "tests/vm/vm_fixture.h"
#include "vm/search_path.h"

namespace {

const char* const not_found =
    "VBoxManage: error: Could not find a registered machine named 'velix_vm'\n"
    "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component VirtualBoxWrap\n";

std::string registered(const std::string& state) {
    return "name=\"velix_vm\"\nVMState=\"" + state + "\"\n";
}

class EnvironmentTest : public VmTest {
protected:
    // A controller as the driver makes one, given the fixture's values.
    std::unique_ptr<vboxmanage::VBOX_VM> fresh_vm() {
        auto v = std::make_unique<vboxmanage::VBOX_VM>(fake);
        v->configure(settings, job, init_data);
        return v;
    }

    // Builds the VM as a first bring-up does (VirtualBox knows neither the
    // VM nor its disk), stopping after the build; build_log holds what it
    // logged. The test's own answers, given before, win over these.
    void build(vboxmanage::VBOX_VM& v) {
        settings.register_only_mode = true;
        v.configure(settings, job, init_data);
        fake.answer("showvminfo", not_found);
        fake.answer("showhdinfo", not_found);
        capture_log();
        EXPECT_EQ(E_FILE_OPEN, v.bring_up(false, [] { return false; }));
        build_log = log();
    }

    // The argument after `option` in the first command that has it (and
    // the argument `also`); "-" when no command has it.
    std::string argument_after(const std::string& option, const std::string& also = "") const {
        for (const std::vector<std::string>& argv : fake.argvs) {
            if (!also.empty() && std::find(argv.begin(), argv.end(), also) == argv.end()) continue;
            auto at = std::find(argv.begin(), argv.end(), option);
            if (at != argv.end()) return at + 1 == argv.end() ? "" : *(at + 1);
        }
        return "-";
    }

    // The time-out of the first command that contains `part`.
    double timeout_of(const std::string& part) const {
        for (size_t i = 0; i < fake.commands.size(); ++i) {
            if (fake.commands[i].find(part) != std::string::npos) return fake.timeouts[i];
        }
        ADD_FAILURE() << "no command with " << part;
        return -1;
    }

    // The hypervisor's service log as the log dump shows it, read from the
    // home the controller uses.
    std::string service_log_shown() {
        testing::internal::CaptureStderr();
        vm.report_hypervisor_logs(true);
        std::string dump = testing::internal::GetCapturedStderr();
        const std::string title = "Hypervisor System Log:\n\n";
        size_t start = dump.find(title);
        size_t end = dump.find("\n    VM Execution Log:");
        if (start == std::string::npos || end == std::string::npos) return "no dump: " + dump;
        start += title.size();
        return dump.substr(start, end - start);
    }

    static void write_service_log(const std::string& home, const std::string& text) {
        std::filesystem::create_directories(home);
        write_file(home + "/VBoxSVC.log", text);
    }

    SAVED_ENV saved_env;
    Lines build_log;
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
        fake.clear();
        fake.answer("--version", c.output);
        EXPECT_EQ(0, vm.setup_environment());
        EXPECT_EQ(c.version, vm.facts().vbox_version) << c.output;
        EXPECT_EQ(c.banner, vm.facts().vbox_version_banner);
        if (vm.facts().vbox_version == "Unknown") {
            // An unknown version is older than any: the network limit goes
            // to the adapter's speed, as before bandwidth groups.
            fake.clear();
            capture_log();
            vm.set_network_limit(0);
            log();
            EXPECT_EQ(Lines({"modifyvm \"velix_vm\" --nicspeed1 0 "}), arguments()) << c.output;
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
    EXPECT_EQ(slot + "/project/scratch", vm.facts().scratch_dir);
    // The build attaches the image found.
    fake.clear();
    build(vm);
    EXPECT_EQ(slot + "/additions.iso", argument_after("--medium", "dvddrive"));
}

TEST_F(EnvironmentTest, AFailingVersionCommandFailsTheSetUp) {
    fake.answer("--version", "VBoxManage: error: Code E_FAIL (0x80004005)\n");
    capture_log();
    EXPECT_EQ(static_cast<int>(0x80004005u), vm.setup_environment());
    log();
    EXPECT_EQ("", vm.facts().vbox_version);
    for (const std::string& a : arguments()) EXPECT_EQ("--version ", a);
}

// The home the controller uses shows in the service log its dump reads.
TEST_F(EnvironmentTest, TakesTheHomeDirectoryFromTheEnvironment) {
    setenv("HOME", (slot + "/volunteer").c_str(), 1);
    unsetenv("VBOX_USER_HOME");
    write_service_log("volunteer/.VirtualBox", "service log of HOME\n");
    vm.setup_environment();
    EXPECT_EQ("service log of HOME\n", service_log_shown());
    EXPECT_EQ(nullptr, getenv("VBOX_USER_HOME"));

    setenv("VBOX_USER_HOME", (slot + "/vbox-home").c_str(), 1);
    write_service_log("vbox-home", "service log of VBOX_USER_HOME\n");
    vm.setup_environment();
    EXPECT_EQ("service log of VBOX_USER_HOME\n", service_log_shown());
}

// The environment may shorten the limits of a start and of a save, never
// lengthen them; anything but a number of seconds in range is logged and
// leaves the limit as it is. The limits are the time-outs of the start and
// of the save commands.
TEST_F(EnvironmentTest, TheEnvironmentMayOnlyShortenTheStartAndSaveLimits) {
    SAVED_ENV limits({"KELPVISOR_START_LIMIT", "KELPVISOR_SAVE_LIMIT"});
    // An earlier run built the VM completely.
    write_file("vbox_build_complete", "velix_vm\n");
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
        fake.clear();
        capture_log();
        vm.setup_environment();
        Lines logged = log();
        // The registered VM refuses to start, then runs and is saved.
        fake.answer("showvminfo", registered("poweroff"), 2);
        fake.answer("showvminfo", registered("running"), 1);
        fake.answer("showvminfo", registered("poweroff"));
        fake.answer("startvm", "VBoxManage: error: Details: code VBOX_E_IPRT_ERROR (0x80bb0005)\n");
        capture_log();
        vm.bring_up(false, [] { return false; });
        vm.save_and_stop();
        log();
        const char* value = c.value ? c.value : "(unset)";
        EXPECT_EQ(c.start, timeout_of("startvm ")) << value;
        EXPECT_EQ(c.save, timeout_of(" savestate")) << value;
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
    EXPECT_STREQ(expected.c_str(), getenv("VBOX_USER_HOME"));
    EXPECT_TRUE(std::filesystem::is_directory("virtualbox"));
    write_service_log("virtualbox", "service log beside the project\n");
    EXPECT_EQ("service log beside the project\n", service_log_shown());

    std::filesystem::remove_all("virtualbox");
    setenv("HOME", "/home/volunteer", 1);
    unsetenv("VBOX_USER_HOME");
    load_init_data("<using_sandbox>1</using_sandbox>\n");
    vm.setup_environment();
    EXPECT_STREQ(expected.c_str(), getenv("VBOX_USER_HOME"));
    EXPECT_TRUE(std::filesystem::is_directory("virtualbox"));
    write_service_log("virtualbox", "service log under a sandbox\n");
    EXPECT_EQ("service log under a sandbox\n", service_log_shown());
}

TEST_F(EnvironmentTest, WithoutAProjectDirectoryEverythingStaysInTheSlot) {
    load_init_data("<project_dir></project_dir>\n");
    bool root_home_existed = std::filesystem::exists("/virtualbox");
    unsetenv("HOME");
    vm.setup_environment();
    EXPECT_STREQ((slot + "/virtualbox").c_str(), getenv("VBOX_USER_HOME"));
    EXPECT_TRUE(std::filesystem::is_directory("virtualbox"));
    write_service_log("virtualbox", "service log in the slot\n");
    EXPECT_EQ("service log in the slot\n", service_log_shown());
    EXPECT_EQ(slot + "/scratch", vm.facts().scratch_dir);
    EXPECT_EQ(root_home_existed, std::filesystem::exists("/virtualbox"));
}

// Bandwidth groups came after 4.2.0: the network limit goes to the VM's
// group with a version newer than that, else to the adapter's speed.
TEST_F(EnvironmentTest, ComparesVersionsNumberByNumber) {
    struct CASE {
        const char* output;  // of "--version"; null: never asked
        bool newer;
    } cases[] = {
        {"4.2.0r1\n", false}, {"4.2.1r1\n", true},   {"5.0.0r1\n", true},   {"4.3.0r1\n", true}, {"4.10.0r1\n", true},
        {"3.9.9r1\n", false}, {"4.1.99r1\n", false}, {"Unknown\n", false}, {nullptr, false},
    };
    for (const CASE& c : cases) {
        fake.clear();
        std::unique_ptr<vboxmanage::VBOX_VM> v = fresh_vm();
        v->adopt_named_vm();
        if (c.output) {
            fake.answer("--version", c.output);
            v->setup_environment();
        }
        fake.clear();
        capture_log();
        v->set_network_limit(0);
        log();
        Lines expected = {c.newer ? "bandwidthctl \"velix_vm\" set \"velix_vm_net\" --limit 1024G "
                                  : "modifyvm \"velix_vm\" --nicspeed1 0 "};
        EXPECT_EQ(expected, arguments()) << (c.output ? c.output : "(never asked)");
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
        fake.clear();
        fake.answer("list hostinfo ", c.output);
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

// The build enables remote desktop only with the pack; the pack's check
// runs once and logs no failure of its own.
TEST_F(EnvironmentTest, DetectsTheRemoteDisplayExtensionPack) {
    job.enable_remotedesktop = true;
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
        fake.clear();
        fake.answer("list extpacks", c.output);
        build(vm);
        EXPECT_EQ(c.found ? "on" : "-", argument_after("--vrde")) << c.output;
        EXPECT_EQ(!c.found, has_line(build_log, "Required extension pack not installed, remote desktop not enabled."));
        for (const std::string& line : build_log) EXPECT_EQ(std::string::npos, line.find("extpack")) << line;
        EXPECT_EQ(1, std::count_if(fake.commands.begin(), fake.commands.end(), [](const std::string& command) {
                      return command.find("list extpacks") != std::string::npos;
                  }));
    }
}

// The image that the installation names is attached by the build, if the
// file exists.
TEST_F(EnvironmentTest, FindsAnExistingGuestAdditionsImage) {
    write_file("additions.iso", "iso");
    struct CASE {
        std::string output;
        std::string attached;  // "-": nothing
    } cases[] = {
        {std::string(systemproperties_head) + "Default Guest Additions ISO:     " + slot + "/additions.iso  \n" +
             "Logging Level:                   all\n",
         slot + "/additions.iso"},
        {"Default Guest Additions ISO:" + slot + "/additions.iso", slot + "/additions.iso"},
        {std::string(systemproperties_head) + "Default Guest Additions ISO:     /nowhere/additions.iso\n", "-"},
        {std::string(systemproperties_head) + "Default Guest Additions ISO:     \n", "-"},
        {systemproperties_head, "-"},
    };
    for (const CASE& c : cases) {
        fake.clear();
        fake.answer("list systemproperties", c.output);
        std::unique_ptr<vboxmanage::VBOX_VM> v = fresh_vm();
        v->setup_environment();
        build(*v);
        EXPECT_EQ(c.attached, argument_after("--medium", "dvddrive")) << c.output;
    }
}

TEST_F(EnvironmentTest, UsesTheFirstBridgedInterface) {
    job.network_bridged_mode = true;
    struct CASE {
        std::string output;
        std::string name;
    } cases[] = {
        {bridgedifs_output, "eth0"},
        {"Name: wlan0", "wlan0"},
        {"Name:   \nGUID: x\n", ""},
        {"", ""},
    };
    for (const CASE& c : cases) {
        fake.clear();
        fake.answer("list bridgedifs", c.output);
        build(vm);
        EXPECT_EQ(c.name, argument_after("--bridgeadapter1")) << c.output;
        EXPECT_TRUE(has_line(build_log, "Setting Bridged Interface. (" + c.name + ")")) << c.output;
    }
}

}  // namespace
