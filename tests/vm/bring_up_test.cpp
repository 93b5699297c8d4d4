// bring_up's decisions and tear_down over the fake runner, checked by the
// VBoxManage commands that decide or change the VM's fate (the many
// configuration commands of a build are left out).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/error_codes.h"
#include "tests/vm/vm_fixture.h"

namespace {

// Scripts VBoxManage's answers and checks which commands bring_up and tear_down issue in response,
// in what order and with what result. Answers to one pattern are used in the order they were
// added, each for its given number of runs or, without a number, for good. The first showvminfo
// answer chooses between using a registered VM, registering a saved one and building a new one; a
// later one gives the state before the start. The fixture's decisive() reduces the command list to
// the part that is compared, and the disk, log and build record are real files in the current
// directory.
const char* const not_registered =
    "VBoxManage: error: Could not find a registered machine named 'velix_vm'\n"
    "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component VirtualBoxWrap, "
    "interface IVirtualBox, callee nsISupports\n";

const char* const failed_output = "VBoxManage: error: Details: code E_FAIL (0x80004005), component SessionMachine\n";
// The code in the text above is the result bring_up has to hand on. As a 32-bit int, 0x80004005 is
// negative: -2147467259.
constexpr int failed_result = static_cast<int>(0x80004005u);

// Only the part of the machine-readable listing these tests need; registered("saved") yields the
// line VMState="saved".
std::string registered(const std::string& state) {
    return "name=\"velix_vm\"\ngroups=\"/\"\nVMState=\"" + state + "\"\n";
}

// Verbs whose commands the tests compare; everything else is configuration.
const char* const decisive_verbs[] = {"showvminfo ", "showhdinfo ", "registervm ", "unregistervm ", "createvm ",
                                      "snapshot ",   "controlvm ",  "startvm ",    "closemedium ",  "discardstate "};

class BringUpTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        here = std::filesystem::current_path().string();
        // The operations aim at another VM: bring_up must aim them at
        // velix_vm itself.
        settings.vm_base_name = "left over";
        configure();
        vm.adopt_named_vm();
        settings.vm_base_name = "velix_vm";
        settings.image_file = "velix_vm.vdi";
        configure();
        fake.clear();
        std::filesystem::create_directories("velix_vm/Logs");
        write_file("velix_vm/Logs/VBox.log", "00:00:00.602203 Process ID: 4194305\n");
        // An earlier run built the VM completely.
        write_file(build_record, "velix_vm\n");
    }

    int bring_up(bool from_snapshot) {
        capture_log();
        int result = vm.bring_up(from_snapshot, [this] { return client_stopping; });
        logged = log();
        return result;
    }

    // Keeps the order of the commands. rfind with position 0 matches only at the beginning, so a
    // verb that appears inside another command's arguments does not count.
    Lines decisive() const {
        Lines out;
        for (const std::string& a : arguments()) {
            for (const char* verb : decisive_verbs) {
                if (a.rfind(verb, 0) == 0) {
                    out.push_back(a);
                    break;
                }
            }
        }
        return out;
    }

    // Whether this run started the VM, by its outside sign: only then are
    // the guest's lines in the VM log relayed (here by a state query).
    // Queries VirtualBox once.
    bool started() {
        std::filesystem::create_directories("velix_vm/Logs");
        std::string log_text = read_file("velix_vm/Logs/VBox.log");
        write_file("velix_vm/Logs/VBox.log", log_text + "00:00:05.000100 VBoxService: Guest Log: probe line\n");
        capture_log();
        vm.refresh_state(false);
        return has_line(log(), "Guest Log: probe line");
    }

    // Makes the VM's state, as the last query read it, `state`.
    void poll_state(const std::string& state) {
        fake.clear();
        fake.answer("showvminfo", registered(state));
        vm.refresh_state(false);
        fake.clear();
    }

    // The trailing space belongs to the command text: lines are compared exactly, and an option
    // such as --delete may follow.
    std::string disk() const { return "\"" + here + "/velix_vm.vdi\" "; }
    std::string create() const {
        return "createvm --name \"velix_vm\" --basefolder \"" + here + "\" --ostype \"\" --register";
    }

    std::string here;
    Lines logged;
    // What the client's check answers when bring_up asks it.
    bool client_stopping = false;

    const char* const build_record = "vbox_build_complete";
    // `query` and `restore` end in a space and `start` does not, just as the commands are issued;
    // a changed space breaks nearly every comparison here.
    const std::string query = "showvminfo \"velix_vm\" --machinereadable ";
    const std::string restore = "snapshot \"velix_vm\" restorecurrent ";
    const std::string start = "startvm \"velix_vm\" --type headless";
};

TEST_F(BringUpTest, StartsARegisteredVm) {
    fake.answer("showvminfo", registered("poweroff"));
    EXPECT_EQ(0, bring_up(false));
    EXPECT_EQ(Lines({query, query, start}), decisive());
    EXPECT_EQ("velix_vm", VBOX_VM_PROBE::vm_id(vm));
    EXPECT_EQ(NO_SUCH_PID, vm.facts().vm_pid);
    EXPECT_TRUE(started());
}

TEST_F(BringUpTest, AFailedRegistrationQueryCountsAsRegistered) {
    // Only an answer that the machine was not found leads to registering or building. After any
    // other failure the VM is taken as registered, so neither registervm nor showhdinfo appears
    // below.
    fake.answer("showvminfo", failed_output, 1);
    fake.answer("showvminfo", registered("poweroff"));
    EXPECT_EQ(0, bring_up(true));
    EXPECT_EQ(Lines({query, query, restore, start}), decisive());
}

// A saved state is never older than the current snapshot: the snapshot is
// not restored over it.
TEST_F(BringUpTest, RegistersTheSavedVmAndStartsItFromItsSavedState) {
    // The settings file is what makes bring_up register the VM instead of building it.
    write_file("velix_vm/velix_vm.vbox", "<VirtualBox/>\n");
    fake.answer("showvminfo", not_registered, 1);
    fake.answer("showvminfo", registered("saved"));
    EXPECT_EQ(0, bring_up(true));
    EXPECT_EQ(Lines({query, "registervm \"" + here + "/velix_vm/velix_vm.vbox\" ", query, start}), decisive());
}

TEST_F(BringUpTest, PurgesAStaleVmThatHoldsTheDiskThenBuilds) {
    fake.answer("showvminfo", not_registered, 1);
    fake.answer("showvminfo", registered("poweroff"));
    fake.answer("showhdinfo",
                "UUID:           9d3c0000-0000-4000-8000-000000000001\n"
                "State:          created\n"
                "Type:           normal (base)\n"
                "Location:       " +
                    here +
                    "/velix_vm.vdi\n"
                    "In use by VMs:  velix_vm (UUID: 7a1e0000-0000-4000-8000-00000000beef)\n",
                2);
    fake.answer("snapshot \"7a1e", "This machine does not have any snapshots\n");
    EXPECT_EQ(0, bring_up(true));
    EXPECT_EQ(Lines({query, "showhdinfo " + disk(), "showhdinfo " + disk(),
                     "showvminfo \"7a1e0000-0000-4000-8000-00000000beef\" --machinereadable ",
                     "discardstate \"7a1e0000-0000-4000-8000-00000000beef\" ",
                     "snapshot \"7a1e0000-0000-4000-8000-00000000beef\" list ", "showhdinfo " + disk(),
                     "unregistervm \"7a1e0000-0000-4000-8000-00000000beef\" --delete ", "closemedium disk " + disk(),
                     "createvm --name \"velix_vm\" --basefolder \"" + here + "\" --ostype \"\" --register", query,
                     restore, start}),
              decisive());
}

TEST_F(BringUpTest, FailuresOfRegisteringOrBuildingEndTheBringUp) {
    struct CASE {
        const char* name;
        bool settings_file;
        const char* failing;
        int times;  // runs of the failing command that succeed first
    } cases[] = {
        {"register", true, "registervm", 0},
        {"build", false, "createvm", 0},
        {"purge", false, "showhdinfo", 1},
    };
    for (const CASE& c : cases) {
        std::filesystem::remove("velix_vm/velix_vm.vbox");
        std::filesystem::remove(build_record);
        if (c.settings_file) write_file("velix_vm/velix_vm.vbox", "<VirtualBox/>\n");
        fake.clear();
        fake.answer("showvminfo", not_registered, 1);
        if (c.times) fake.answer(c.failing, "", c.times);
        fake.answer(c.failing, failed_output);
        EXPECT_EQ(failed_result, bring_up(true)) << c.name;
        EXPECT_EQ(std::string::npos, fake.commands.back().find("startvm")) << c.name;
        EXPECT_NE(std::string::npos, fake.commands.back().find(c.failing)) << c.name;
        EXPECT_FALSE(started()) << c.name;
        EXPECT_FALSE(file_exists(build_record)) << c.name;
    }
}

// A VM left by a run that died during its build (or while taking it apart)
// is registered, or has its settings file, but no build record: it is
// removed without deleting the task's disk and built again.
TEST_F(BringUpTest, AVmWhoseBuildNeverCompletedIsRemovedAndBuiltAgain) {
    const std::string register_saved = "registervm \"" + here + "/velix_vm/velix_vm.vbox\" ";
    struct CASE {
        const char* name;
        bool settings_file;
        Lines before_removal;
    } cases[] = {
        {"registered", false, {query, query}},
        {"settings file only", true, {query, register_saved, query}},
    };
    for (const CASE& c : cases) {
        std::filesystem::remove(build_record);
        std::filesystem::remove("velix_vm/velix_vm.vbox");
        if (c.settings_file) write_file("velix_vm/velix_vm.vbox", "<VirtualBox/>\n");
        fake.clear();
        if (c.settings_file) fake.answer("showvminfo", not_registered, 1);
        fake.answer("showvminfo", registered("poweroff"));
        fake.answer(" list ", "This machine does not have any snapshots\n");
        EXPECT_EQ(0, bring_up(false)) << c.name;
        Lines expected = c.before_removal;
        expected.insert(expected.end(),
                        {"discardstate \"velix_vm\" ", "snapshot \"velix_vm\" list ", "showhdinfo " + disk(),
                         "unregistervm \"velix_vm\" --delete ", "closemedium disk " + disk(), create(), query, start});
        EXPECT_EQ(expected, decisive()) << c.name;
        EXPECT_EQ("velix_vm\n", read_file(build_record)) << c.name;
        EXPECT_TRUE(has_line(logged, "The VM's build was never completed; removing it and building it again."))
            << c.name;
    }
}

// An unfinished VM that still holds its VM process, running or stopped by a
// fatal guest error, is powered off first: its session would keep every
// removal step from changing it.
TEST_F(BringUpTest, AnUnfinishedVmIsPoweredOffBeforeItsRemoval) {
    for (const char* state : {"running", "gurumeditation"}) {
        std::filesystem::remove(build_record);
        fake.clear();
        fake.answer("showvminfo", registered(state), 3);
        fake.answer("showvminfo", registered("poweroff"));
        fake.answer(" list ", "This machine does not have any snapshots\n");
        EXPECT_EQ(0, bring_up(false)) << state;
        Lines expected = {query, query, query, "controlvm \"velix_vm\" poweroff", query, "discardstate \"velix_vm\" ",
                          "snapshot \"velix_vm\" list ", "showhdinfo " + disk(), "unregistervm \"velix_vm\" --delete ",
                          "closemedium disk " + disk(), create(), query, start};
        EXPECT_EQ(expected, decisive()) << state;
    }
}

// On the way to a rebuild the VM never takes the task's disk with it: a
// saved state (which fixes the VM's storage) is discarded before the disk
// is detached, and a VM that still holds the disk afterwards is left
// registered for a later attempt instead of being removed with it.
TEST_F(BringUpTest, ARebuildNeverRemovesTheTaskDiskWithTheVm) {
    const std::string in_use = "In use by VMs:  velix_vm (UUID: 7a1e0000-0000-4000-8000-00000000beef)\n";
    write_file("velix_vm.vdi", "disk");
    for (bool detaches : {true, false}) {
        std::filesystem::remove(build_record);
        fake.clear();
        fake.answer("showvminfo", registered("saved"), 2);
        fake.answer("showvminfo", registered("poweroff"));
        if (!detaches) fake.answer("showhdinfo", in_use);
        fake.answer(" list ", "This machine does not have any snapshots\n");
        int result = bring_up(false);
        Lines commands = arguments();
        auto position = [&](const std::string& prefix) {
            auto it = std::find_if(commands.begin(), commands.end(),
                                   [&](const std::string& a) { return a.rfind(prefix, 0) == 0; });
            return it - commands.begin();
        };
        EXPECT_LT(position("discardstate \"velix_vm\""), position("storagectl \"velix_vm\"")) << detaches;
        for (const std::string& command : commands) {
            bool deletes_medium = command.find("closemedium") != std::string::npos &&
                                  command.find("--delete") != std::string::npos;
            EXPECT_FALSE(deletes_medium) << command;
        }
        if (detaches) {
            EXPECT_EQ(0, result);
            EXPECT_EQ("velix_vm\n", read_file(build_record));
        } else {
            EXPECT_EQ(VM_RETRY_LATER, result);
            for (const char* verb : {"unregistervm", "createvm", "startvm"})
                EXPECT_EQ(commands.size(), static_cast<size_t>(position(verb))) << verb;
            EXPECT_FALSE(file_exists(build_record));
        }
    }
}

// A build whose record cannot be written would pass for a half-built VM at
// the next start: the VM is not started, and the task is tried again later.
TEST_F(BringUpTest, ABuildRecordThatCannotBeWrittenIsARetryBeforeTheStart) {
    std::filesystem::remove(build_record);
    std::filesystem::create_directory(build_record);  // nothing can replace it
    fake.answer("showvminfo", not_registered, 1);
    EXPECT_EQ(VM_RETRY_LATER, bring_up(false));
    Lines commands = decisive();
    EXPECT_EQ(create(), commands.back());
    EXPECT_TRUE(has_line(logged, "ERROR: The record of the VM's completed build could not be written: Is a "
                                 "directory (-105); trying the task again later."));
    std::filesystem::remove(build_record);
}

// The same on a full disk (the record's temporary file on /dev/full): the
// retry says why.
TEST_F(BringUpTest, ABuildRecordOnAFullDiskIsADiskFullRetry) {
    std::filesystem::remove(build_record);
    ASSERT_EQ(0, symlink("/dev/full", (std::string(build_record) + ".tmp").c_str()));
    fake.answer("showvminfo", not_registered, 1);
    EXPECT_EQ(VM_DISK_FULL, bring_up(false));
    EXPECT_EQ(create(), decisive().back());
    EXPECT_TRUE(has_line(logged, "ERROR: The record of the VM's completed build could not be written: No space "
                                 "left on device (-105); trying the task again later."));
    EXPECT_FALSE(std::filesystem::exists(build_record));
}

// A saved state that cannot be loaded would fail every start: it is
// discarded once, and the VM starts from the checkpoint's snapshot, or from
// its disk without one. A start that fails for a VM that was not saved,
// because the host's service died, or for a cause of the host that the
// start names (the state is kept for a start on a mended host), is the
// bring-up's result.
TEST_F(BringUpTest, AnUnusableSavedStateIsDiscardedAndTheVmStartedWithoutIt) {
    const std::string discard = "discardstate \"velix_vm\" ";
    struct CASE {
        const char* name;
        const char* state;
        bool from_snapshot;
        int result;
        Lines expected;
        // What the failing start prints besides its result code.
        const char* cause = "";
    } cases[] = {
        {"saved, with a checkpoint", "saved", true, 0,
         {query, query, start, start, start, start, discard, restore, start}},
        {"saved, without a checkpoint", "saved", false, 0, {query, query, start, start, start, start, discard, start}},
        {"not saved", "poweroff", true, failed_result, {query, query, restore, start, start, start, start}},
        {"saved, the service died", "saved", true, vboxmanage::RPC_S_SERVER_UNAVAILABLE,
         {query, query, start, start, start, start}},
        {"saved, another hypervisor holds VT-x", "saved", true, failed_result, {query, query, start},
         "VBoxManage: error: VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE).\n"},
        {"saved, too little host memory", "saved", false, failed_result, {query, query, start},
         "VBoxManage: error: Out of memory condition (VERR_NO_LOW_MEMORY)\n"},
    };
    for (const CASE& c : cases) {
        fake.clear();
        fake.answer("showvminfo", registered(c.state));
        // Failing every try of the first start; the start after the discard works.
        fake.answer("startvm",
                    c.result == vboxmanage::RPC_S_SERVER_UNAVAILABLE ? "RPC_S_SERVER_UNAVAILABLE\n"
                                                                       : std::string(c.cause) + failed_output,
                    c.result == 0 ? vboxmanage::PASSING_FAILURE_TRIES : -1);
        EXPECT_EQ(c.result, bring_up(c.from_snapshot)) << c.name;
        EXPECT_EQ(c.expected, decisive()) << c.name;
        EXPECT_EQ(c.result == 0, has_line(logged, "The VM could not be started from its saved state; "
                                                  "discarding the saved state."))
            << c.name;
    }
}

// The VM no longer has the snapshot the checkpoint file refers to (it was
// rebuilt, or its snapshots were removed): it starts from its current disk.
TEST_F(BringUpTest, ACheckpointWhoseSnapshotIsGoneStartsFromTheCurrentDisk) {
    fake.answer("showvminfo", registered("poweroff"));
    // Only the not-found code lets the start go on without the snapshot; another failure of the
    // restore ends the bring-up, as AFailedRestoreIsTheResult shows.
    fake.answer("restorecurrent",
                "VBoxManage: error: This machine does not have any snapshots\n"
                "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component SnapshotWrap\n");
    EXPECT_EQ(0, bring_up(true));
    EXPECT_EQ(Lines({query, query, restore, start}), decisive());
    EXPECT_TRUE(
        has_line(logged, "The checkpoint's snapshot no longer exists; starting the VM from its current disk."));
}

TEST_F(BringUpTest, RegisterOnlyModeStopsAfterRegistration) {
    struct CASE {
        const char* name;
        const char* registration;
        bool settings_file;
        Lines expected;
    } cases[] = {
        {"registered", "name=\"velix_vm\"\nVMState=\"poweroff\"\n", false, {query}},
        {"saved", not_registered, true, {query, "registervm \"" + here + "/velix_vm/velix_vm.vbox\" "}},
        {"built",
         not_registered,
         false,
         {query, "showhdinfo " + disk(),
          "createvm --name \"velix_vm\" --basefolder \"" + here + "\" --ostype \"\" --register"}},
    };
    settings.register_only_mode = true;
    configure();
    for (const CASE& c : cases) {
        std::filesystem::remove("velix_vm/velix_vm.vbox");
        if (c.settings_file) write_file("velix_vm/velix_vm.vbox", "<VirtualBox/>\n");
        fake.clear();
        fake.answer("showvminfo", c.registration);
        fake.answer("showhdinfo", not_registered);
        EXPECT_EQ(E_FILE_OPEN, bring_up(true)) << c.name;
        EXPECT_EQ(c.expected, decisive()) << c.name;
        EXPECT_FALSE(started()) << c.name;
    }
}

TEST_F(BringUpTest, ARegistrationQueryTimeOutAsksForALaterRetry) {
    fake.answer("showvminfo", "", -1, E_TIMED_OUT);
    EXPECT_EQ(VM_RETRY_LATER, bring_up(true));
    // Counts every command, configuration included, so nothing at all may follow the query that
    // timed out.
    EXPECT_EQ(1u, fake.commands.size());
}

// A time-out of any VBoxManage run of the bring-up is a wedged host: the
// task is to be tried again later, and nothing is deleted for it.
TEST_F(BringUpTest, ATimedOutStepAsksForALaterRetryAndDeletesNothing) {
    struct CASE {
        const char* name;
        bool settings_file;
        bool disk_known;
        const char* hanging;
        int times;  // runs of the hanging command that answer first
    } cases[] = {
        {"registration query", false, false, "showvminfo", 0},
        {"register", true, false, "registervm", 0},
        {"disk lookup", false, false, "showhdinfo", 0},
        {"purge", false, true, "unregistervm", 0},
        {"build step", false, false, "storageattach", 0},
        {"state before the start", false, false, "showvminfo", 1},
        {"power-off of a running VM", false, false, "controlvm", 0},
    };
    for (const CASE& c : cases) {
        std::filesystem::remove("velix_vm/velix_vm.vbox");
        if (c.settings_file) write_file("velix_vm/velix_vm.vbox", "<VirtualBox/>\n");
        fake.clear();
        if (c.times) fake.answer(c.hanging, not_registered, c.times);
        fake.answer(c.hanging, "", -1, E_TIMED_OUT);
        // The stale VM is off.
        fake.answer("showvminfo \"7a1e0000-beef\"", registered("poweroff"));
        fake.answer("showvminfo", not_registered, 1);
        fake.answer("showvminfo", registered("running"));
        if (c.disk_known) fake.answer("showhdinfo", "In use by VMs:  velix_vm (UUID: 7a1e0000-beef)\n", 2);
        EXPECT_EQ(VM_RETRY_LATER, bring_up(true)) << c.name;
        bool hung = false;
        for (const std::string& command : fake.commands) {
            hung = hung || command.find(c.hanging) != std::string::npos;
            bool deletes_medium = command.find("closemedium") != std::string::npos &&
                                  command.find("--delete") != std::string::npos;
            EXPECT_FALSE(deletes_medium) << c.name << ": " << command;
            EXPECT_EQ(std::string::npos, command.find("startvm")) << c.name << ": " << command;
        }
        EXPECT_TRUE(hung) << c.name;
    }
}

// The VM may be running although its process id never showed: it is
// powered off before the later retry.
TEST_F(BringUpTest, AProcessIdThatNeverAppearsPowersTheVmOffForALaterRetry) {
    write_file("velix_vm/Logs/VBox.log", "00:00:00.602203 Log opened\n");
    fake.answer("showvminfo", registered("poweroff"), 2);
    fake.answer("showvminfo", registered("running"), 1);
    fake.answer("showvminfo", registered("poweroff"));
    EXPECT_EQ(VM_RETRY_LATER, bring_up(false));
    EXPECT_EQ(Lines({query, query, start, query, "controlvm \"velix_vm\" poweroff", query}), decisive());
    EXPECT_FALSE(started());
}

// Also one that a fatal guest error stopped in an earlier run: it still
// holds its session.
TEST_F(BringUpTest, PowersOffARunningVmFirst) {
    for (const char* state : {"running", "gurumeditation"}) {
        fake.clear();
        fake.answer("showvminfo", registered(state), 3);
        fake.answer("showvminfo", registered("poweroff"));
        EXPECT_EQ(0, bring_up(false)) << state;
        EXPECT_EQ(Lines({query, query, query, "controlvm \"velix_vm\" poweroff", query, start}), decisive())
            << state;
    }
}

TEST_F(BringUpTest, ARunningVmThatWillNotPowerOffIsStillRunning) {
    fake.answer("showvminfo", registered("running"));
    fake.answer("controlvm", failed_output);
    EXPECT_EQ(E_STILL_RUNNING, bring_up(true));
    // A refused power-off ends the bring-up at once, before the restore and the start, as both
    // need a VM that is off.
    EXPECT_EQ(Lines({query, query, query, "controlvm \"velix_vm\" poweroff"}), decisive());
}

TEST_F(BringUpTest, AFailedRestoreIsTheResult) {
    fake.answer("showvminfo", registered("poweroff"));
    fake.answer("restorecurrent", failed_output);
    EXPECT_EQ(failed_result, bring_up(true));
    EXPECT_EQ(Lines({query, query, restore}), decisive());
}

TEST_F(BringUpTest, ALostClientOrAQuitRequestPreventsTheStart) {
    client_stopping = true;
    fake.answer("showvminfo", registered("running"), 3);
    fake.answer("showvminfo", registered("poweroff"));
    EXPECT_EQ(VM_RETRY_LATER, bring_up(true));
    EXPECT_EQ(Lines({query, query, query, "controlvm \"velix_vm\" poweroff", query, restore}), decisive());
    EXPECT_FALSE(started());
}

// The power-off acts on the state VirtualBox reports at the tear-down,
// whatever the last poll saw.
TEST_F(BringUpTest, TearDownPowersOffRemovesAndPauses) {
    for (bool online : {false, true}) {
        vm.adopt_named_vm();
        poll_state(online ? "poweroff" : "running");
        fake.answer("showvminfo", registered(online ? "running" : "poweroff"), 1);
        fake.answer("showvminfo", registered("poweroff"));
        fake.answer(" list ", "This machine does not have any snapshots\n");
        capture_log();
        vm.tear_down();
        log();
        Lines expected = {query, "snapshot \"velix_vm\" list ", "unregistervm \"velix_vm\" --delete ",
                          "closemedium disk " + disk() + "--delete "};
        if (online) expected.insert(expected.begin() + 1, {"controlvm \"velix_vm\" poweroff", query});
        EXPECT_EQ(expected, decisive()) << online;
        ASSERT_FALSE(fake.pauses.empty());
        EXPECT_EQ(5.0, fake.pauses.back());
        // Taken apart: a run that dies meanwhile must not start it again.
        EXPECT_FALSE(file_exists(build_record));
    }
}

}  // namespace
