// Removing the VM: the order of unregister_vm's steps (through tear_down,
// which deletes the media, and through bring_up's rebuild of a VM whose
// build never completed, which keeps them), and clearing a stale VM
// through the disk that it still holds (through bring_up, when VirtualBox
// knows the task's disk but not its VM).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/error_codes.h"
#include "tests/vm/vm_fixture.h"

namespace {

const char* const failure = "VBoxManage: error: Code E_FAIL (0x80004005)\n";

const char* const not_registered =
    "VBoxManage: error: Could not find a registered machine named 'velix_vm'\n"
    "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component VirtualBoxWrap, "
    "interface IVirtualBox, callee nsISupports\n";

std::string registered(const std::string& state) {
    return "name=\"velix_vm\"\nVMState=\"" + state + "\"\n";
}

class RemovalTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        use_virtualbox("7.0.14");
        settings.image_file = "vm_image.vdi";
        settings.iso_file = "vm_isocontext.iso";
        settings.cache_file = "vm_cache.vdi";
        settings.floppy_file = "vm_floppy.img";
        // The log of a started VM, where a start reads its process id.
        std::filesystem::create_directories("velix_vm/Logs");
        write_file("velix_vm/Logs/VBox.log", "00:00:00.602203 Process ID: 4194305\n");
    }

    // tear_down of the powered-off VM: its removal deleting the media;
    // `logged` holds what it logged.
    void tear_down() {
        configure();
        fake.answer("showvminfo", registered("poweroff"));
        capture_log();
        vm.tear_down();
        logged = log();
    }

    // bring_up from the VM's current disk, with the answers the test
    // scripted; its result, and `logged`.
    int bring_up() {
        configure();
        // A build completed by an earlier case would stop the rebuild.
        std::remove("vbox_build_complete");
        capture_log();
        int result = vm.bring_up(false, [] { return false; });
        logged = log();
        return result;
    }

    // The commands and the log lines before the build's (all of them when
    // nothing was built).
    Lines before_build() const {
        Lines all = arguments();
        return Lines(all.begin(), std::find_if(all.begin(), all.end(), [](const std::string& a) {
                         return a.rfind("createvm ", 0) == 0;
                     }));
    }
    Lines logged_before_build() const {
        return Lines(logged.begin(), std::find_if(logged.begin(), logged.end(), [](const std::string& line) {
                         return line.rfind("Create VM.", 0) == 0;
                     }));
    }

    Lines logged;
    const std::string query = "showvminfo \"velix_vm\" --machinereadable ";

private:
    // setup_environment changes the search path.
    SAVED_ENV saved_env_;
};

// Keeping the media: the removal of an unfinished VM before its rebuild.
TEST_F(RemovalTest, RemovesAPlainVmInOrder) {
    fake.answer("showvminfo", registered("poweroff"));
    EXPECT_EQ(0, bring_up());
    EXPECT_EQ((Lines{
                  query,
                  query,
                  "discardstate \"velix_vm\" ",
                  "snapshot \"velix_vm\" list ",
                  "bandwidthctl \"velix_vm\" remove \"velix_vm_net\" ",
                  "storagectl \"velix_vm\" --name \"Hard Disk Controller\" --remove ",
                  "showhdinfo \"" + slot + "/vm_image.vdi\" ",
                  "unregistervm \"velix_vm\" --delete ",
                  "closemedium disk \"" + slot + "/vm_image.vdi\" ",
              }),
              before_build());
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ((Lines{"The VM's build was never completed; removing it and building it again.",
                     "Deregistering VM. (velix_vm, slot#3)"}),
              Lines(logged.begin(), logged.begin() + 2));
    EXPECT_TRUE(has_line(logged, "Removing virtual disk drive from VirtualBox."));
}

TEST_F(RemovalTest, RemovesEveryMediumOfAnIsoJobAndDeletesThem) {
    use_virtualbox("4.2.0");
    job.enable_isocontextualization = true;
    job.enable_cache_disk = true;
    job.enable_floppyio = true;
    tear_down();
    EXPECT_EQ((Lines{
                  query,
                  "snapshot \"velix_vm\" list ",
                  "storagectl \"velix_vm\" --name \"Hard Disk Controller\" --remove ",
                  "storagectl \"velix_vm\" --name \"Floppy Controller\" --remove ",
                  "unregistervm \"velix_vm\" --delete ",
                  "closemedium dvd \"" + slot + "/vm_isocontext.iso\" --delete ",
                  "closemedium disk \"" + slot + "/vm_cache.vdi\" --delete ",
                  "closemedium floppy \"" + slot + "/vm_floppy.img\" --delete ",
              }),
              arguments());
}

// A step that fails for a reason that may pass (E_FAIL, the service
// unreachable) is tried four times, three seconds apart; a VM or medium
// still left is named, with no error block; a step that finds nothing to
// remove is tried once. (tear_down's own pause of five seconds ends the
// pauses.)
TEST_F(RemovalTest, PassingFailuresAreTriedAgainAndWhatIsLeftIsNamed) {
    const std::string not_found = "VBoxManage: error: Code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)\n";
    const std::string disk = "closemedium disk \"" + slot + "/vm_image.vdi\" --delete ";
    const std::string left_vm = "WARNING: The VM 'velix_vm' could not be removed from VirtualBox (-2147467259) and is "
                                "left registered.";
    const std::string left_disk = "WARNING: The medium '" + slot +
                                  "/vm_image.vdi' could not be removed from VirtualBox (-2147023174) and is left "
                                  "registered.";
    struct CASE {
        const char* name;
        std::string unregister_reply, close_reply;
        int unregister_failures, close_failures;  // -1: every try
        int unregister_runs, close_runs;
        Lines warnings;
    } cases[] = {
        {"each fails once", failure, "RPC_S_SERVER_UNAVAILABLE\n", 1, 1, 2, 2, {}},
        {"each fails for good", failure, "RPC_S_SERVER_UNAVAILABLE\n", -1, -1, 4, 4, {left_vm, left_disk}},
        {"nothing to remove", not_found, not_found, -1, -1, 1, 1, {}},
    };
    for (const CASE& c : cases) {
        fake.clear();
        fake.answer("unregistervm", c.unregister_reply, c.unregister_failures);
        fake.answer("closemedium", c.close_reply, c.close_failures);
        tear_down();
        Lines args = arguments();
        EXPECT_EQ(c.unregister_runs, std::count(args.begin(), args.end(), "unregistervm \"velix_vm\" --delete "))
            << c.name;
        EXPECT_EQ(c.close_runs, std::count(args.begin(), args.end(), disk)) << c.name;
        EXPECT_EQ(disk, args.back()) << c.name;
        std::vector<double> pauses(c.unregister_runs + c.close_runs - 2, 3.0);
        pauses.push_back(5.0);
        EXPECT_EQ(pauses, fake.pauses) << c.name;
        Lines warnings;
        for (const std::string& line : logged) {
            if (line.rfind("WARNING", 0) == 0) warnings.push_back(line);
            EXPECT_EQ(std::string::npos, line.find("Error in")) << line;
        }
        EXPECT_EQ(c.warnings, warnings) << c.name;
    }
}

// Keeping the media, the VM is removed only once the task's disk is known
// to be free of it: removing a VM deletes the disks still attached to it.
// A disk that VirtualBox does not know is attached to nothing; one whose
// description cannot be read for another reason counts as attached while
// it exists. (The unfinished VM's removal: it is then built again, or the
// bring-up is a retry.)
TEST_F(RemovalTest, AVmThatStillHoldsTheTaskDiskIsLeftRegistered) {
    const std::string attached = "In use by VMs:  velix_vm (UUID: 5f4c6b9e-1d2a-4e3b-8c7d-9a0b1c2d3e4f)\n";
    struct CASE {
        const char* name;
        bool iso_with_cache;  // the cache disk is the one checked
        std::string description;
        int status;  // of the description's command
        bool disk_exists;
        bool removed;
    } cases[] = {
        {"attached", false, attached, 0, true, false},
        {"cache disk attached", true, attached, 0, true, false},
        {"free", false, "UUID: 0c2b5a9e\n", 0, true, true},
        {"unreadable description", false, failure, 0, true, false},
        {"timed-out description", false, "", E_TIMED_OUT, true, false},
        {"unreadable description, no disk", false, failure, 0, false, true},
        {"unknown medium", false, "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)\n", 0,
         true, true},
    };
    for (const CASE& c : cases) {
        job.enable_isocontextualization = c.iso_with_cache;
        job.enable_cache_disk = c.iso_with_cache;
        const char* disk = c.iso_with_cache ? "vm_cache.vdi" : "vm_image.vdi";
        std::remove(disk);
        if (c.disk_exists) write_file(disk, "disk");
        fake.clear();
        fake.answer("showvminfo", registered("poweroff"));
        fake.answer("showhdinfo", c.description, -1, c.status);
        EXPECT_EQ(c.removed ? 0 : VM_RETRY_LATER, bring_up()) << c.name;
        Lines args = before_build();
        ASSERT_GE(args.size(), 3u) << c.name;
        EXPECT_EQ(Lines({query, query}), Lines(args.begin(), args.begin() + 2)) << c.name;
        args.erase(args.begin(), args.begin() + 2);
        EXPECT_EQ("discardstate \"velix_vm\" ", args.front()) << c.name;
        auto found = [&](const char* verb) {
            return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a.rfind(verb, 0) == 0; });
        };
        EXPECT_TRUE(found(("showhdinfo \"" + slot + "/" + disk).c_str())) << c.name;
        EXPECT_EQ(c.removed, found("unregistervm")) << c.name;
        EXPECT_EQ(c.removed, found("closemedium")) << c.name;
        EXPECT_EQ(!c.removed,
                  has_line(logged, "The task's disk is still attached to the VM; leaving the VM registered, "
                                   "as removing it would delete the disk."))
            << c.name;
    }
}

TEST_F(RemovalTest, AStaleVmIsRemovedByItsUuid) {
    const std::string disk = "showhdinfo \"" + slot + "/vm_image.vdi\" ";
    fake.answer("showvminfo", not_registered, 1);
    fake.answer("showvminfo", registered("poweroff"));
    // What the check of the disk and the lookup of its holder read; the
    // removal then finds the disk free.
    fake.answer("showhdinfo",
                "UUID:           0c2b5a9e-6f36-4d0a-9a1e-3d5b8f8c1a10\n"
                "Location:       " + slot + "/vm_image.vdi\n"
                "In use by VMs:  velix_vm (UUID: 5f4c6b9e-1d2a-4e3b-8c7d-9a0b1c2d3e4f)\n",
                2);
    EXPECT_EQ(0, bring_up());
    const std::string uuid = "5f4c6b9e-1d2a-4e3b-8c7d-9a0b1c2d3e4f";
    EXPECT_EQ((Lines{
                  query,
                  disk,
                  disk,
                  "showvminfo \"" + uuid + "\" --machinereadable ",
                  "discardstate \"" + uuid + "\" ",
                  "snapshot \"" + uuid + "\" list ",
                  "bandwidthctl \"" + uuid + "\" remove \"" + uuid + "_net\" ",
                  "storagectl \"" + uuid + "\" --name \"Hard Disk Controller\" --remove ",
                  disk,
                  "unregistervm \"" + uuid + "\" --delete ",
                  "closemedium disk \"" + slot + "/vm_image.vdi\" ",
              }),
              before_build());
    EXPECT_TRUE(has_line(logged, "Deregistering VM. (" + uuid + ", slot#3)"));
}

// A stale VM that still runs (its program was killed) is powered off by
// its UUID before it is taken apart; one that will not go off is left.
// (That one comes first: no start has read a process id yet, so the kill
// that follows the failed power-off has nothing to aim at.)
TEST_F(RemovalTest, ARunningStaleVmIsPoweredOffFirst) {
    const std::string uuid = "5f4c6b9e-1d2a-4e3b-8c7d-9a0b1c2d3e4f";
    const std::string description = "UUID:           0c2b5a9e\n"
                                    "In use by VMs:  velix_old (UUID: " + uuid + ")\n";
    for (bool goes_off : {false, true}) {
        fake.clear();
        fake.answer("showvminfo", not_registered, 1);
        fake.answer("showhdinfo", description, 2);
        fake.answer("showvminfo", "VMState=\"running\"\n", goes_off ? 2 : -1);
        fake.answer("showvminfo", "VMState=\"poweroff\"\n");
        if (!goes_off) fake.answer("controlvm", failure);
        EXPECT_EQ(goes_off ? 0 : E_STILL_RUNNING, bring_up()) << goes_off;
        EXPECT_TRUE(has_line(logged, "The stale VM 'velix_old' (" + uuid +
                                         ") that holds the task's disk is running; powering it off."))
            << goes_off;
        Lines args = before_build();
        const std::string poweroff = "controlvm \"" + uuid + "\" poweroff";
        auto at = [&](const std::string& line) { return std::find(args.begin(), args.end(), line) - args.begin(); };
        ASSERT_LT(at(poweroff), static_cast<long>(args.size())) << goes_off;
        const std::string unregister = "unregistervm \"" + uuid + "\" --delete ";
        if (goes_off) {
            EXPECT_LT(at(poweroff), at(unregister));
        } else {
            EXPECT_EQ(at(unregister), static_cast<long>(args.size()));
        }
    }
}

TEST_F(RemovalTest, AnUnattachedDiskIsReleasedWithItsMedia) {
    job.enable_floppyio = true;
    job.enable_isocontextualization = true;
    fake.answer("showvminfo", not_registered, 1);
    fake.answer("showvminfo", registered("poweroff"));
    fake.answer("showhdinfo", "UUID:           0c2b5a9e\nLocation:       " + slot + "/vm_image.vdi\n");
    fake.answer("closemedium", failure);
    EXPECT_EQ(0, bring_up());
    EXPECT_TRUE(logged_before_build().empty());
    const std::string lookup = "showhdinfo \"" + slot + "/vm_image.vdi\" ";
    const std::string disk = "closemedium disk \"" + slot + "/vm_image.vdi\" ";
    const std::string floppy = "closemedium floppy \"" + slot + "/vm_floppy.img\" ";
    const std::string dvd = "closemedium dvd \"" + slot + "/vm_isocontext.iso\" ";
    // Only the ISO image is retried after an ordinary failure.
    EXPECT_EQ((Lines{query, lookup, lookup, disk, floppy, dvd, dvd, dvd, dvd, dvd, dvd}), before_build());
}

TEST_F(RemovalTest, AnUnattachedCacheDiskNeedsNothingMore) {
    job.enable_isocontextualization = true;
    job.enable_cache_disk = true;
    fake.answer("showvminfo", not_registered, 1);
    fake.answer("showvminfo", registered("poweroff"));
    fake.answer("showhdinfo", "UUID:           0c2b5a9e\nLocation:       " + slot + "/vm_cache.vdi\n");
    EXPECT_EQ(0, bring_up());
    // The disk image is known, so the cache disk is looked up.
    EXPECT_EQ((Lines{query, "showhdinfo \"" + slot + "/vm_image.vdi\" ", "showhdinfo \"" + slot + "/vm_cache.vdi\" "}),
              before_build());
}

TEST_F(RemovalTest, AFailedLookupRemovesNothing) {
    fake.answer("showvminfo", not_registered, 1);
    fake.answer("showvminfo", registered("poweroff"));
    // The disk is known, but its holder cannot be looked up.
    fake.answer("showhdinfo", "UUID:           0c2b5a9e\n", 1);
    fake.answer("showhdinfo", failure);
    EXPECT_EQ(static_cast<int>(0x80004005u), bring_up());
    const std::string lookup = "showhdinfo \"" + slot + "/vm_image.vdi\" ";
    EXPECT_EQ((Lines{query, lookup, lookup, lookup, lookup, lookup, lookup, lookup}), arguments());
    ASSERT_EQ(2u, logged.size());
    EXPECT_EQ(0u, logged[0].find("Error in get HDD info for VM: -2147467259"));
}

}  // namespace
