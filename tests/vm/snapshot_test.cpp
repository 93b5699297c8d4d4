// Snapshots over the fake runner: taking one with its pause, resume and
// pruning (a paused VM stays paused), pruning bottom-up with and without
// the current snapshot (the take keeps it, the tear-down deletes them
// all), and restoring at a bring-up from the checkpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/error_codes.h"
#include "tests/vm/vm_fixture.h"

namespace {

// "snapshot list" of a VM with three snapshots, the last one current.
const char* const three_snapshots =
    "   Name: velix_600 (UUID: 0b7f1c2e-0000-4000-8000-000000000001)\n"
    "      Name: velix_1200 (UUID: 0b7f1c2e-0000-4000-8000-000000000002)\n"
    "         Name: velix_1800 (UUID: 0b7f1c2e-0000-4000-8000-000000000003) *\n";

const char* const no_snapshots = "This machine does not have any snapshots\n";

// The controller takes its result from the hexadecimal number in parentheses, so this text is what
// turns a command into a failure.
const char* const failed_output =
    "VBoxManage: error: Details: code VBOX_E_INVALID_VM_STATE (0x80bb0002), component SessionMachine\n";
// 0x80BB0002 does not fit a signed int, so the cast gives -2135228414, the number that appears in
// the logged error.
constexpr int failed_result = static_cast<int>(0x80BB0002u);

// The number n becomes the last digit of the UUID, so it must be a single digit. The trailing
// space belongs to the command the controller builds, and the comparisons are exact.
std::string delete_line(int n) {
    return "snapshot \"velix_vm\" delete \"0b7f1c2e-0000-4000-8000-00000000000" + std::to_string(n) + "\" ";
}

const char* const list_line = "snapshot \"velix_vm\" list ";

// A failed call's message goes on with the command and its output.
bool has_line_starting(const Lines& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

const std::string take_line = "snapshot \"velix_vm\" take velix_60";

class SnapshotTest : public VmTest {
protected:
    // The snapshot commands run so far, without "VBoxManage -q ", and their
    // time-outs.
    Lines snapshot_commands() const {
        Lines out;
        for (const std::string& a : arguments())
            if (a.rfind("snapshot ", 0) == 0) out.push_back(a);
        return out;
    }
    std::vector<double> snapshot_timeouts() const {
        std::vector<double> out;
        for (size_t i = 0; i < fake.commands.size(); ++i)
            if (fake.commands[i].rfind("VBoxManage -q snapshot ", 0) == 0) out.push_back(fake.timeouts[i]);
        return out;
    }
    // The lines of `lines` about snapshots and their restore.
    static Lines snapshot_lines(const Lines& lines) {
        Lines out;
        for (const std::string& l : lines)
            if (l.find("snapshot") != std::string::npos || l.rfind("Restore", 0) == 0) out.push_back(l);
        return out;
    }

    // Prunes as the operations do: all but the current snapshot after a
    // take (velix_60 of a running VM; its result), all of them at a
    // tear-down (no result: 0).
    int prune(bool delete_all) {
        capture_log();
        int result = 0;
        if (delete_all) {
            vm.tear_down();
        } else {
            result = vm.take_snapshot(60);
        }
        logged = log();
        return result;
    }

    // A bring-up from the checkpoint of the registered VM, powered off;
    // the client stops the task before the start.
    int bring_up_from_snapshot() {
        write_file("vbox_build_complete", "velix_vm\n");
        fake.answer("showvminfo", "name=\"velix_vm\"\nVMState=\"poweroff\"\n");
        capture_log();
        int result = vm.bring_up(true, [] { return true; });
        logged = log();
        return result;
    }

    Lines logged;
};

TEST_F(SnapshotTest, TakingPausesSnapshotsResumesAndPrunes) {
    fake.answer("snapshot \"velix_vm\" list", "   Name: velix_600 (UUID: 0b7f1c2e-0000-4000-8000-000000000001)\n"
                                             "      Name: velix_3600 (UUID: 0b7f1c2e-0000-4000-8000-000000000002) *\n");
    capture_log();
    EXPECT_EQ(0, vm.take_snapshot(3600.9));
    Lines logged = log();
    EXPECT_EQ(Lines({"controlvm \"velix_vm\" pause", "snapshot \"velix_vm\" take velix_3600", "controlvm \"velix_vm\" resume",
                     "showvminfo \"velix_vm\" --machinereadable ", list_line, delete_line(1)}),
              arguments());
    // Snapshot commands have no time limit.
    EXPECT_EQ(0, fake.timeouts[1]);
    EXPECT_EQ(0, fake.timeouts[4]);
    EXPECT_EQ(0, fake.timeouts[5]);
    // "Checkpoint completed." is the driver's, once the checkpoint file is written.
    EXPECT_EQ(Lines({"Creating new snapshot for VM.", "Deleting stale snapshot."}), logged);
    EXPECT_FALSE(vm.facts().is_paused);
}

// The client had the task suspended: the VM stays paused through the
// snapshot, so that it does not run again before it is saved.
TEST_F(SnapshotTest, AVmThatWasPausedStaysPaused) {
    fake.answer("showvminfo", "name=\"velix_vm\"\nVMState=\"paused\"\n");
    vm.refresh_state(false);
    ASSERT_TRUE(vm.facts().is_paused);
    fake.clear();
    fake.answer("snapshot \"velix_vm\" list", no_snapshots);
    EXPECT_EQ(0, vm.take_snapshot(60));
    EXPECT_EQ(Lines({"snapshot \"velix_vm\" take velix_60", "showvminfo \"velix_vm\" --machinereadable ", list_line}),
              arguments());
    EXPECT_TRUE(vm.facts().is_paused);
}

// The failed take is retried and then given up on: the VM is not resumed,
// so that it does not run on from a state that was not saved, and nothing
// is pruned.
TEST_F(SnapshotTest, AFailedTakeLeavesTheVmPaused) {
    fake.answer(" take ", failed_output);
    capture_log();
    EXPECT_EQ(failed_result, vm.take_snapshot(10));
    Lines expected = {"controlvm \"velix_vm\" pause"};
    expected.insert(expected.end(), 6, "snapshot \"velix_vm\" take velix_10");  // retried
    EXPECT_EQ(expected, arguments());
    EXPECT_TRUE(vm.facts().is_paused);
    EXPECT_TRUE(has_line_starting(log(), "Error in create new snapshot for VM: " + std::to_string(failed_result)));
}

// The snapshot is taken and the VM runs on, but a listing that fails makes
// the whole checkpoint a failure: no snapshot is deleted on a guess.
TEST_F(SnapshotTest, AFailedPruneFailsTheCheckpoint) {
    fake.answer(" list ", failed_output);
    capture_log();
    EXPECT_EQ(failed_result, vm.take_snapshot(10));
    EXPECT_EQ(Lines({"controlvm \"velix_vm\" pause", "snapshot \"velix_vm\" take velix_10",
                     "controlvm \"velix_vm\" resume", "showvminfo \"velix_vm\" --machinereadable ", list_line}),
              arguments());
    EXPECT_FALSE(vm.facts().is_paused);
    EXPECT_TRUE(has_line_starting(log(), "Error in enumerate snapshot(s) for VM: " + std::to_string(failed_result)));
}

TEST_F(SnapshotTest, PrunesFromTheBottomUp) {
    struct CASE {
        const char* list;
        bool delete_all;
        Lines deleted;
    } cases[] = {
        {three_snapshots, false, {delete_line(2), delete_line(1)}},
        {three_snapshots, true, {delete_line(3), delete_line(2), delete_line(1)}},
        {no_snapshots, false, {}},
        {no_snapshots, true, {}},
        // Text after the last line feed is not a line.
        {"   Name: a (UUID: 0b7f1c2e-0000-4000-8000-000000000001)\n"
         "   Name: b (UUID: 0b7f1c2e-0000-4000-8000-000000000002)",
         true,
         {delete_line(1)}},
        // Lines without a UUID are skipped.
        {"   Name: a (UUID: 0b7f1c2e-0000-4000-8000-000000000001)\n   Description:\n      hourly\n", true,
         {delete_line(1)}},
        // A UUID without its closing parenthesis runs to the end of the line.
        {"   Name: a (UUID: 0b7f1c2e-0000-4000-8000-000000000004\n", true, {delete_line(4)}},
        {"", true, {}},
    };
    for (const CASE& c : cases) {
        fake.clear();
        fake.answer(" list ", c.list);
        EXPECT_EQ(0, prune(c.delete_all)) << c.list;
        Lines expected;
        if (!c.delete_all) expected.push_back(take_line);
        expected.push_back(list_line);
        expected.insert(expected.end(), c.deleted.begin(), c.deleted.end());
        EXPECT_EQ(expected, snapshot_commands()) << c.list;
        Lines lines(c.deleted.size(), "Deleting stale snapshot.");
        if (!c.delete_all) lines.insert(lines.begin(), "Creating new snapshot for VM.");
        EXPECT_EQ(lines, snapshot_lines(logged)) << c.list;
        for (double t : snapshot_timeouts()) EXPECT_EQ(0, t);
    }
}

TEST_F(SnapshotTest, AFailedDeletionStopsThePruning) {
    for (bool delete_all : {false, true}) {
        fake.clear();
        fake.answer(" list ", three_snapshots);
        fake.answer("-000000000002", failed_output);
        int result = prune(delete_all);
        // The tear-down goes on without a result.
        if (!delete_all) {
            EXPECT_EQ(failed_result, result);
        }
        Lines expected;
        if (!delete_all) expected.push_back(take_line);
        expected.push_back(list_line);
        if (delete_all) expected.push_back(delete_line(3));
        expected.push_back(delete_line(2));  // not retried, and nothing above it
        EXPECT_EQ(expected, snapshot_commands()) << delete_all;
        // Deleting everything is a clean-up: its failures are not logged.
        EXPECT_EQ(!delete_all, has_line_starting(logged, "Error in delete stale snapshot for VM: ")) << delete_all;
    }
}

TEST_F(SnapshotTest, AFailedListEndsThePruning) {
    fake.answer(" list ", failed_output);
    EXPECT_EQ(failed_result, prune(false));
    ASSERT_EQ(3u, logged.size());
    EXPECT_EQ("Creating new snapshot for VM.", logged[0]);
    EXPECT_EQ(0u, logged[1].find("Error in enumerate snapshot(s) for VM: -2135228414\n"));
    EXPECT_EQ("Result code -2135228414 is 0x80BB0002 (VBOX_E_INVALID_VM_STATE).", logged[2]);
    EXPECT_EQ(Lines({take_line, list_line}), snapshot_commands());

    fake.clear();
    fake.answer(" list ", failed_output);
    prune(true);
    EXPECT_EQ(Lines({list_line}), snapshot_commands());
    EXPECT_EQ(Lines(), snapshot_lines(logged));
    EXPECT_FALSE(has_line_starting(logged, "Result code "));
}

TEST_F(SnapshotTest, RestoresTheCurrentSnapshot) {
    EXPECT_EQ(VM_RETRY_LATER, bring_up_from_snapshot());
    EXPECT_EQ(Lines({"Restore from previously saved snapshot.", "Restore completed."}), snapshot_lines(logged));
    EXPECT_EQ(Lines({"snapshot \"velix_vm\" restorecurrent "}), snapshot_commands());
    EXPECT_EQ(std::vector<double>({0}), snapshot_timeouts());

    fake.clear();
    fake.answer("restorecurrent", failed_output);
    EXPECT_EQ(failed_result, bring_up_from_snapshot());
    EXPECT_EQ(Lines({"snapshot \"velix_vm\" restorecurrent "}), snapshot_commands());  // not retried
    EXPECT_FALSE(has_line(logged, "Restore completed."));
}

// With checkpoints off no snapshot is taken or restored, but a tear-down
// still deletes the snapshots an earlier run left.
TEST_F(SnapshotTest, DisabledCheckpointsStillPrune) {
    job.disable_automatic_checkpoints = true;
    configure();
    EXPECT_EQ(0, vm.take_snapshot(600));
    EXPECT_TRUE(fake.commands.empty());
    EXPECT_EQ(VM_RETRY_LATER, bring_up_from_snapshot());
    EXPECT_EQ(Lines(), snapshot_commands());
    EXPECT_EQ(Lines(), snapshot_lines(logged));

    fake.clear();
    fake.answer(" list ", three_snapshots);
    prune(true);
    EXPECT_EQ(Lines({list_line, delete_line(3), delete_line(2), delete_line(1)}), snapshot_commands());
}

}  // namespace
