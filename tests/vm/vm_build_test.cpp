// The build of a new VM, reached through bring_up for a task whose VM
// VirtualBox knows neither by name nor by disk: the exact command lines
// for a plain and a fully featured job, and the conditions that change
// them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "support/error_codes.h"
#include "tests/vm/vm_fixture.h"

namespace {

const char* const extpacks_output =
    "Extension Packs: 1\nPack no. 0:   Oracle VM VirtualBox Extension Pack\nModule:       VBoxVRDP\n";

const char* const not_registered =
    "VBoxManage: error: Could not find a registered machine named 'velix_vm'\n"
    "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component VirtualBoxWrap, "
    "interface IVirtualBox, callee nsISupports\n";

const char* const unknown_medium =
    "VBoxManage: error: Could not find file for the medium (VERR_FILE_NOT_FOUND)\n"
    "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004), component MediumWrap, interface IMedium\n";

const Lines unused_device_commands = {
    "modifyvm \"velix_vm\" --usb off ",
    "modifyvm \"velix_vm\" --uart1 off --uart2 off ",
    "modifyvm \"velix_vm\" --lpt1 off --lpt2 off ",
    "modifyvm \"velix_vm\" --audio none ",
    "modifyvm \"velix_vm\" --clipboard disabled ",
    "modifyvm \"velix_vm\" --draganddrop disabled ",
};

class BuildVmTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        use_virtualbox("7.0.14");
        settings.vm_description = "task 42";
        settings.vm_cpus = "2";
        settings.image_file = "vm_image.vdi";
        settings.iso_file = "vm_isocontext.iso";
        settings.cache_file = "vm_cache.vdi";
        settings.floppy_file = "vm_floppy.img";
        job.os_name = "Linux26";
        job.memory_size_mb = 2048;
        // The log of the started VM, where the start reads its process id.
        std::filesystem::create_directories("velix_vm/Logs");
        write_file("velix_vm/Logs/VBox.log", "00:00:00.602203 Process ID: 4194305\n");
    }

    // Hands settings and job to the controller and brings the VM up: it is
    // not registered and its disks are unknown, so bring_up builds it, then
    // starts it. The bring-up's result; `logged` holds what it logged up to
    // the start. The fake must not have seen an earlier build since its
    // last clear().
    int build() {
        configure();
        fake.answer("showvminfo", not_registered, 1);
        fake.answer("showvminfo", "name=\"velix_vm\"\nVMState=\"poweroff\"\n", 1);
        fake.answer("showhdinfo", unknown_medium);
        capture_log();
        int result = vm.bring_up(false, [] { return false; });
        logged = log();
        logged.erase(std::find_if(logged.begin(), logged.end(),
                                  [](const std::string& line) { return line.rfind("Starting VM.", 0) == 0; }),
                     logged.end());
        return result;
    }

    // The build's commands: from its createvm up to the state query that
    // follows a completed build.
    Lines built() const {
        Lines all = arguments();
        auto starts = [](const char* verb) {
            return [verb](const std::string& a) { return a.rfind(verb, 0) == 0; };
        };
        auto first = std::find_if(all.begin(), all.end(), starts("createvm "));
        return Lines(first, std::find_if(first, all.end(), starts("showvminfo ")));
    }

    bool ran(const std::string& arguments_line) const {
        for (const std::string& a : built())
            if (a == arguments_line) return true;
        return false;
    }

    // The build's command whose arguments start with `start`, or "" when none.
    std::string command_starting(const std::string& start) const {
        for (const std::string& a : built())
            if (a.rfind(start, 0) == 0) return a;
        return "";
    }

    static Lines join(std::initializer_list<Lines> parts) {
        Lines out;
        for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    Lines logged;

private:
    // setup_environment changes the search path.
    SAVED_ENV saved_env_;
};

TEST_F(BuildVmTest, APlainJobGetsTheMinimalHardware) {
    EXPECT_EQ(0, build());
    EXPECT_EQ(join({{
                        "createvm --name \"velix_vm\" --basefolder \"" + slot + "\" --ostype \"Linux26\" --register",
                        "modifyvm \"velix_vm\" --description \"task 42\" ",
                        "modifyvm \"velix_vm\" --memory 2048 ",
                        "modifyvm \"velix_vm\" --cpus 2 ",
                        "modifyvm \"velix_vm\" --acpi on --ioapic on ",
                        "modifyvm \"velix_vm\" --boot1 disk --boot2 dvd --boot3 none --boot4 none ",
                        "modifyvm \"velix_vm\" --nic1 nat --natdnsproxy1 on --cableconnected1 off ",
                        "modifyvm \"velix_vm\" --cableconnected1 off ",
                    },
                    unused_device_commands,
                    {
                        "storagectl \"velix_vm\" --name \"Hard Disk Controller\" --add \"ide\" --controller \"PIIX4\" ",
                        "storageattach \"velix_vm\" --storagectl \"Hard Disk Controller\" --port 0 --device 0 "
                        "--type hdd --setuuid \"\" --medium \"" +
                            slot + "/vm_image.vdi\" ",
                        "bandwidthctl \"velix_vm\" add \"velix_vm_net\" --type network --limit 1024G ",
                    }}),
              built());
    EXPECT_EQ("velix_vm", VBOX_VM_PROBE::vm_id(vm));
    EXPECT_EQ("Create VM. (velix_vm, slot#3)", logged.at(0));
    EXPECT_TRUE(has_line(logged, "Setting Memory Size for VM. (2048MB)"));
    EXPECT_TRUE(has_line(logged, "Setting CPU Count for VM. (2)"));
    EXPECT_TRUE(has_line(logged, "Disabling VM Network Access."));
    EXPECT_TRUE(has_line(logged, "Adding virtual disk drive to VM. (vm_image.vdi)"));
    // No floppy channel: its image would be there.
    EXPECT_FALSE(file_exists("vm_floppy.img"));
}

TEST_F(BuildVmTest, AFullyFeaturedIsoJob) {
    write_file("additions.iso", "");
    use_virtualbox("7.0.14", slot + "/additions.iso");
    job.enable_isocontextualization = true;
    job.enable_cache_disk = true;
    job.enable_floppyio = true;
    job.enable_network = true;
    job.network_bridged_mode = true;
    job.enable_remotedesktop = true;
    job.enable_shared_directory = true;
    job.enable_scratch_directory = true;
    job.pf_guest_port = 80;
    job.pf_host_port = 8080;
    VBOX_PORT_FORWARD remote;
    remote.host_port = 2222;
    remote.guest_port = 22;
    remote.is_remote = true;
    job.port_forwards.push_back(remote);
    fake.answer("list bridgedifs", "Name:            eth0\nGUID:            30687465\n");
    fake.answer("list extpacks", extpacks_output);

    EXPECT_EQ(0, build());
    const std::string attach = "storageattach \"velix_vm\" --storagectl \"Hard Disk Controller\" ";
    ASSERT_NE(0, vm.facts().rd_port);
    // The job's disk controller is replaced by one that takes the ISO
    // image, the guest additions and the cache disk.
    EXPECT_EQ(join({{
                        "createvm --name \"velix_vm\" --basefolder \"" + slot + "\" --ostype \"Linux26\" --register",
                        "modifyvm \"velix_vm\" --description \"task 42\" ",
                        "modifyvm \"velix_vm\" --memory 2048 ",
                        "modifyvm \"velix_vm\" --cpus 2 ",
                        "modifyvm \"velix_vm\" --acpi on --ioapic on ",
                        "modifyvm \"velix_vm\" --boot1 disk --boot2 dvd --boot3 none --boot4 none ",
                        "modifyvm \"velix_vm\" --nic1 bridged --cableconnected1 off ",
                        "list bridgedifs",
                        "modifyvm \"velix_vm\" --bridgeadapter1 \"eth0\" ",
                        "modifyvm \"velix_vm\" --cableconnected1 on ",
                    },
                    unused_device_commands,
                    {
                        "storagectl \"velix_vm\" --name \"Hard Disk Controller\" --add \"sata\" --controller "
                        "\"IntelAHCI\" --hostiocache off --portcount 3",
                        "storagectl \"velix_vm\" --name \"Floppy Controller\" --add floppy ",
                        attach + "--port 0 --device 0 --type dvddrive --medium \"" + slot + "/vm_isocontext.iso\" ",
                        attach + "--port 2 --device 0 --type dvddrive --medium \"" + slot + "/additions.iso\" ",
                        attach + "--port 1 --device 0 --type hdd --setuuid \"\" --medium \"" + slot + "/vm_cache.vdi\" ",
                        "storageattach \"velix_vm\" --storagectl \"Floppy Controller\" --port 0 --device 0 --medium \"" +
                            slot + "/vm_floppy.img\" ",
                        "bandwidthctl \"velix_vm\" add \"velix_vm_net\" --type network --limit 1024G ",
                        "modifyvm \"velix_vm\" --natpf1 \",tcp,,2222,,22\" ",
                        "modifyvm \"velix_vm\" --natpf1 \",tcp,127.0.0.1,8080,,80\" ",
                        "list extpacks",
                        "modifyvm \"velix_vm\" --vrde on --vrdeextpack default --vrdeauthlibrary default "
                        "--vrdeauthtype null --vrdeport " +
                            std::to_string(vm.facts().rd_port) + " --vrdeaddress 127.0.0.1 ",
                        "sharedfolder add \"velix_vm\" --name \"shared\" --hostpath \"" + slot + "/shared\"",
                        "sharedfolder add \"velix_vm\" --name \"scratch\" --hostpath \"" + slot + "/project/scratch\"",
                    }}),
              built());
    EXPECT_TRUE(has_line(logged, "Updating drive controller type and model for desired configuration."));
    EXPECT_TRUE(has_line(logged, "Setting Bridged Interface. (eth0)"));
    EXPECT_TRUE(has_line(logged, "forwarding host port 2222 to guest port 22"));
    // The floppy channel is ready on its new image.
    EXPECT_EQ(28672u, std::filesystem::file_size("vm_floppy.img"));
    EXPECT_EQ(0, vm.floppy_send("hello guest"));
}

TEST_F(BuildVmTest, StorageControllerOptionsFollowTheTypeAndVersion) {
    struct CASE {
        const char* type;
        const char* model;
        bool iso;
        const char* version;
        std::string expected;
    } cases[] = {
        {"ide", "PIIX4", false, "7.0.14", "--add \"ide\" --controller \"PIIX4\" "},
        {"ide", "ICH6", true, "7.0.14", "--add \"ide\" --controller \"ICH6\" "},
        {"ide", "PIIX4", true, "4.3.0", "--add \"sata\" --controller \"IntelAHCI\" --hostiocache off --sataportcount 3"},
        {"SATA", "IntelAHCI", false, "4.3.1", "--add \"SATA\" --controller \"IntelAHCI\" --hostiocache off --portcount 3"},
        {"scsi", "LsiLogic", false, "7.0.14", "--add \"scsi\" --controller \"LsiLogic\" --hostiocache off "},
        {"SAS", "LSILogicSAS", false, "7.0.14", "--add \"SAS\" --controller \"LSILogicSAS\" --hostiocache off "},
        {"Sata", "IntelAHCI", false, "7.0.14", "--add \"Sata\" --controller \"IntelAHCI\" "},
    };
    for (const CASE& c : cases) {
        use_virtualbox(c.version);
        job.vm_disk_controller_type = c.type;
        job.vm_disk_controller_model = c.model;
        job.enable_isocontextualization = c.iso;
        build();
        EXPECT_EQ("storagectl \"velix_vm\" --name \"Hard Disk Controller\" " + c.expected,
                  command_starting("storagectl \"velix_vm\" --name \"Hard Disk Controller\""))
            << c.type << " " << c.version;
    }
}

TEST_F(BuildVmTest, MemoryIsTruncatedToWholeMegabytes) {
    struct CASE {
        double megabytes;
        const char* number;
    } cases[] = {{2047.9, "2047"}, {1e12, "2147483647"}, {-1e12, "-2147483648"}, {std::nan(""), "0"}};
    for (const CASE& c : cases) {
        fake.clear();
        job.memory_size_mb = c.megabytes;
        build();
        EXPECT_TRUE(ran("modifyvm \"velix_vm\" --memory " + std::string(c.number) + " ")) << c.number;
        EXPECT_TRUE(has_line(logged, "Setting Memory Size for VM. (" + std::string(c.number) + "MB)"));
    }
}

TEST_F(BuildVmTest, HardwareAccelerationDecisions) {
    const std::string no_cpu_extensions =
        "Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware acceleration support.";
    const std::string under_hypervisor =
        "Running under Hypervisor. Disabling VirtualBox hardware acceleration support.";
    const std::string failed_before =
        "Hardware acceleration failed with previous execution. Disabling VirtualBox hardware acceleration support.";
    const std::string legacy =
        "Legacy fallback configuration detected. Disabling VirtualBox hardware acceleration support.";
    struct CASE {
        const char* features;
        const char* client;  // major, minor, release elements
        const char* cpus;
        bool accelerated;
        std::string reason;
    } cases[] = {
        {"fpu vmx sse2", "", "2", true, ""},
        {"fpu svm", "", "1", true, ""},
        {"fpu sse2", "", "2", false, no_cpu_extensions},
        {"vmx hypervisor", "", "2", false, under_hypervisor},
        {"vmx", "<minor_version>2</minor_version><release>16</release>", "1", false, legacy},
        {"vmx", "<minor_version>2</minor_version><release>16</release>", "2", true, ""},
        {"vmx", "<minor_version>2</minor_version><release>17</release>", "1", true, ""},
        {"vmx", "<vm_extensions_disabled>1</vm_extensions_disabled>", "2", false, failed_before},
        {"vmx", "<minor_version>2</minor_version><release>16</release>"
                "<vm_extensions_disabled>1</vm_extensions_disabled>",
         "2", true, ""},
    };
    for (const CASE& c : cases) {
        load_init_data(c.client, c.features);
        fake.clear();
        settings.vm_cpus = c.cpus;
        EXPECT_EQ(0, build());
        EXPECT_EQ(!c.accelerated, ran("modifyvm \"velix_vm\" --hwvirtex off ")) << c.features << c.client;
        if (!c.accelerated) {
            EXPECT_TRUE(has_line(logged, c.reason)) << c.features << c.client;
            EXPECT_TRUE(has_line(logged, "Disabling hardware acceleration support for virtualization."));
        }
        if (c.reason == legacy) {
            EXPECT_TRUE(has_line(logged,
                                 "NOTE: Upgrading to VELIX 7.2.16 or better may re-enable hardware acceleration."));
        }
    }
}

TEST_F(BuildVmTest, ASixtyFourBitGuestWithoutAccelerationIsRefused) {
    load_init_data("", "fpu sse2");
    job.os_name = "Ubuntu_64";
    EXPECT_EQ(E_BAD_PARAMETER, build());
    Lines args = built();
    ASSERT_GE(args.size(), unused_device_commands.size());
    EXPECT_EQ(unused_device_commands, Lines(args.end() - unused_device_commands.size(), args.end()));
    EXPECT_EQ(
        "ERROR: Invalid configuration.  VM type requires acceleration but the current configuration cannot "
        "support it.",
        logged.back());
}

TEST_F(BuildVmTest, AFailingStepStopsTheBuildButUnusedDevicesDoNot) {
    const char* failure = "VBoxManage: error: Code E_FAIL (0x80004005)\n";
    fake.answer("--usb off", failure);
    fake.answer("--audio none", failure);
    fake.answer("--boot1 disk", failure);
    EXPECT_EQ(static_cast<int>(0x80004005u), build());
    Lines args = built();
    ASSERT_FALSE(args.empty());
    // The boot options are retried, then the build stops.
    EXPECT_EQ("modifyvm \"velix_vm\" --boot1 disk --boot2 dvd --boot3 none --boot4 none ", args.back());
    EXPECT_EQ(6 + 5u, args.size());
    ASSERT_EQ(2u + 5, logged.size());
    EXPECT_EQ(0u, logged[logged.size() - 2].find("Error in modifyboot for VM: -2147467259\n"));

    fake.clear();
    fake.answer("--usb off", failure);
    fake.answer("--audio none", failure);
    EXPECT_EQ(0, build());
    // Each unused device is tried once; its failure is neither logged nor retried.
    for (const std::string& device : unused_device_commands) {
        EXPECT_EQ(1, std::count(fake.commands.begin(), fake.commands.end(), "VBoxManage -q " + device));
    }
    for (const std::string& line : logged) EXPECT_EQ(std::string::npos, line.find("Error in"));
}

TEST_F(BuildVmTest, AFloppyImageThatCannotBeCreatedFailsTheBuild) {
    write_file("not_a_dir", "");
    settings.floppy_file = "not_a_dir/vm_floppy.img";
    job.enable_floppyio = true;
    EXPECT_EQ(E_FILE_WRITE, build());
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ("Creating virtual floppy image failed.", logged[logged.size() - 2]);
    EXPECT_EQ(0u, logged.back().find("Error Code '-3' Error Message 'Error while creating floppy I/O file!"));
    EXPECT_EQ("", command_starting("storageattach \"velix_vm\" --storagectl \"Floppy Controller\""));
}

// The job's own forward gets a free port when it names none; the driver
// learns it from the facts.
TEST_F(BuildVmTest, PortForwardingNeedsTheNetwork) {
    job.pf_guest_port = 80;
    job.enable_network = false;
    build();
    EXPECT_EQ("", command_starting("modifyvm \"velix_vm\" --natpf1"));
    EXPECT_EQ(0, vm.facts().pf_host_port);

    fake.clear();
    job.enable_network = true;
    build();
    const int port = vm.facts().pf_host_port;
    ASSERT_GT(port, 0);
    Lines forwards;
    for (const std::string& a : built())
        if (a.rfind("modifyvm \"velix_vm\" --natpf1", 0) == 0) forwards.push_back(a);
    EXPECT_EQ(Lines{"modifyvm \"velix_vm\" --natpf1 \",tcp,127.0.0.1," + std::to_string(port) + ",,80\" "},
              forwards);
}

TEST_F(BuildVmTest, RemoteDesktopWithoutTheExtensionPackOnlyWarns) {
    job.enable_remotedesktop = true;
    fake.answer("list extpacks", "Extension Packs: 0\n");
    EXPECT_EQ(0, build());
    EXPECT_EQ("", command_starting("modifyvm \"velix_vm\" --vrde"));
    EXPECT_TRUE(has_line(logged, "Required extension pack not installed, remote desktop not enabled."));
    EXPECT_EQ(0, vm.facts().rd_port);
}

TEST_F(BuildVmTest, OldVirtualBoxGetsNoBandwidthGroup) {
    use_virtualbox("4.2.0");
    EXPECT_EQ(0, build());
    EXPECT_EQ("", command_starting("bandwidthctl"));
}

TEST_F(BuildVmTest, ValuesAreEscapedBetweenQuotes) {
    settings.vm_base_name = "vm \"$1\"";
    settings.vm_description = "say `hi` \\ $HOME";
    job.os_name = "Linux$(reboot)";
    build();
    Lines args = built();
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ("createvm --name \"vm \\\"\\$1\\\"\" --basefolder \"" + slot + "\" --ostype \"Linux\\$(reboot)\" --register",
              args[0]);
    EXPECT_EQ("modifyvm \"vm \\\"\\$1\\\"\" --description \"say \\`hi\\` \\\\ \\$HOME\" ", args[1]);
    EXPECT_EQ("bandwidthctl \"vm \\\"\\$1\\\"\" add \"vm \\\"\\$1\\\"_net\" --type network --limit 1024G ",
              command_starting("bandwidthctl"));
}

}  // namespace
