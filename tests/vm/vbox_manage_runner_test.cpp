// run_vboxmanage over the fake runner, reached through operations whose
// calls have the options in question: result codes read from the output,
// retries and their waits, notes, error log layout, time-outs, and the
// trace and replay logs. pause_vm's call is logged and retried, the
// snapshot listing of take_snapshot logged but not retried, the
// registration query of bring_up quiet, the state query neither logged
// nor traced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "support/error_codes.h"
#include "tests/vm/vm_fixture.h"

namespace {

using vboxmanage::CO_E_SERVER_EXEC_FAILURE;
using vboxmanage::RPC_S_SERVER_UNAVAILABLE;
using vboxmanage::VBOX_E_INVALID_OBJECT_STATE;

// 0x80bb0007 is one of the transient codes: it is retried even when the caller has turned retries
// off. As a signed int it is -2135228409.
const char* const locked_output =
    "VBoxManage: error: The session of 'velix_vm' is locked\n"
    "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)\n";

const char* const pause_command = "VBoxManage -q controlvm \"velix_vm\" pause";
const char* const list_command = "VBoxManage -q snapshot \"velix_vm\" list ";
const char* const query_command = "VBoxManage -q showvminfo \"velix_vm\" --machinereadable ";

class RunVboxmanageTest : public VmTest {
protected:
    // pause_vm: "pause VM", logged, every failure retried, traced.
    int pause() {
        capture_log();
        int result = vm.pause_vm();
        logged = log();
        return result;
    }

    // take_snapshot of a running VM, whose snapshot listing ("enumerate
    // snapshot(s)") is logged and traced, retried only for transient
    // failures; its result.
    int take_snapshot() {
        capture_log();
        int result = vm.take_snapshot(60);
        logged = log();
        return result;
    }

    // bring_up, whose registration query ("registration detection") is
    // quiet: not logged by the runner, retried only for transient
    // failures, traced. The client stops the task before the start.
    int bring_up() {
        capture_log();
        int result = vm.bring_up(false, [] { return true; });
        logged = log();
        return result;
    }

    // The fake's commands equal to `command`, and their count.
    size_t runs_of(const std::string& command) const {
        return static_cast<size_t>(std::count(fake.commands.begin(), fake.commands.end(), command));
    }

    Lines logged;
};

TEST_F(RunVboxmanageTest, ReadsTheResultCodeFromTheOutput) {
    struct CASE {
        const char* output;
        int result;
    } cases[] = {
        {"", 0},
        {"Waiting for VM \"velix_vm\" to power on...\nVM has been successfully started.\n", 0},
        {locked_output, VBOX_E_INVALID_OBJECT_STATE},
        {"error: Details: code E_FAIL (0x80004005), component SessionMachine\n", static_cast<int>(0x80004005u)},
        {"ends in a code without parenthesis (0x8000ffff", static_cast<int>(0x8000FFFFu)},
        {"first (0x80070005) then (0x80004005)", static_cast<int>(0x80070005u)},
        {"an unreadable code (0xzz)", 0},
        {"E_FAIL (0x80004005) and RPC_S_SERVER_UNAVAILABLE", RPC_S_SERVER_UNAVAILABLE},
        {"The RPC server is unavailable: RPC_S_SERVER_UNAVAILABLE", RPC_S_SERVER_UNAVAILABLE},
        {"absurd (0x123456789abcdef)", static_cast<int>(0xFFFFFFFFu)},
    };
    for (const CASE& c : cases) {
        fake.clear();
        fake.answer("", c.output);
        EXPECT_EQ(c.result, pause()) << c.output;
    }
}

TEST_F(RunVboxmanageTest, RunsTheFullCommandLineAndReturnsTheOutput) {
    fake.answer("debugvm", "c=\"1000\"\n");
    double bytes = 0;
    capture_log();
    EXPECT_EQ(0, vm.network_bytes_received(bytes));
    logged = log();
    EXPECT_EQ(1000, bytes);
    EXPECT_EQ(Lines{"VBoxManage -q debugvm \"velix_vm\" statistics --pattern \"/Devices/*/ReceiveBytes\" "},
              fake.commands);
    EXPECT_EQ(std::vector<double>{vboxmanage::DEFAULT_COMMAND_TIMEOUT}, fake.timeouts);
    EXPECT_TRUE(fake.pauses.empty());
    EXPECT_TRUE(logged.empty());
}

// Transient codes are retried even by a call that retries no other
// failure.
TEST_F(RunVboxmanageTest, RetriesALockedSessionWithDoublingWaits) {
    fake.answer(" list ", locked_output, 4);
    EXPECT_EQ(0, take_snapshot());
    EXPECT_EQ(5u, runs_of(list_command));
    EXPECT_EQ((std::vector<double>{1, 2, 4, 8}), fake.pauses);
    EXPECT_EQ(Lines{"Creating new snapshot for VM."}, logged);
    // The replay has the traced commands one a line: the pause, the take,
    // the resume (the state query is not traced) and the five listings.
    std::string replay = read_file("vbox_replay.txt");
    std::string line = std::string(list_command) + "\n";
    EXPECT_EQ(std::string(pause_command) + "\nVBoxManage -q snapshot \"velix_vm\" take velix_60\n"
                                           "VBoxManage -q controlvm \"velix_vm\" resume\n" +
                  line + line + line + line + line,
              replay);
    std::string trace = read_file("vbox_trace.txt");
    // Each entry: the time stamp and process id, the command, the result
    // and the output.
    const std::string entry = "): \nCommand: " + std::string(list_command) + "\nExit Code: ";
    std::string first_line = trace.substr(0, trace.find('\n'));
    EXPECT_EQ(first_line.size(), log_message_start(first_line)) << trace;
    Lines codes;
    for (size_t at = trace.find(entry); at != std::string::npos; at = trace.find(entry, at + 1)) {
        size_t start = at + entry.size();
        codes.push_back(trace.substr(start, trace.find("\nOutput:\n", start) - start));
    }
    EXPECT_EQ((Lines{"-2135228409", "-2135228409", "-2135228409", "-2135228409", "0"}), codes) << trace;
}

TEST_F(RunVboxmanageTest, GivesUpOnATransientCodeAfterSixRunsAndLogsItWithNotes) {
    const std::string unreachable =
        "VBoxManage: error: The service cannot be reached\n"
        "VBoxManage: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005)\n";
    fake.answer(" list ", unreachable);
    EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE, take_snapshot());
    EXPECT_EQ(6u, runs_of(list_command));
    EXPECT_EQ((std::vector<double>{1, 2, 4, 8, 16}), fake.pauses);
    const std::string notes =
        "\nNotes:\n\nUnable to communicate with VirtualBox.  VirtualBox may need to\nbe reinstalled.\n\n";
    ASSERT_EQ(3u, logged.size());
    EXPECT_EQ("Error in enumerate snapshot(s) for VM: -2146959355\nCommand:\n" + std::string(list_command) +
                  "\nOutput:\n" + unreachable + notes,
              logged[1]);
    EXPECT_EQ("Result code -2146959355 is 0x80080005 (CO_E_SERVER_EXEC_FAILURE).", logged[2]);
}

TEST_F(RunVboxmanageTest, TheSessionNoteIsAddedOnce) {
    fake.answer("", locked_output);
    pause();
    ASSERT_FALSE(logged.empty());
    const std::string& output = logged[0];
    size_t first = output.find("Another VirtualBox management application has locked the session for\n"
                               "this VM. VELIX cannot properly monitor this VM\nand so this job will be aborted.\n\n");
    ASSERT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, output.find("Another VirtualBox management", first + 1));
}

// The registration query logs its own message with the output, which
// holds no notes.
TEST_F(RunVboxmanageTest, KeepsNotesOutOfTheOutputWithoutErrorLogging) {
    fake.answer("showvminfo", locked_output);
    bring_up();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ("Error in registration for VM: " + std::to_string(VBOX_E_INVALID_OBJECT_STATE) + "\nArguments:\n" +
                  query_command + "\nOutput:\n" + locked_output,
              logged[0]);
    EXPECT_FALSE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line.rfind("Error in registration detection for VM: ", 0) == 0;
    }));
}

TEST_F(RunVboxmanageTest, OtherFailuresRunOnceWithoutRetries) {
    fake.answer(" list ", "error: Details: code E_FAIL (0x80004005)\n");
    EXPECT_EQ(static_cast<int>(0x80004005u), take_snapshot());
    EXPECT_EQ(1u, runs_of(list_command));
    ASSERT_EQ(3u, logged.size());
    EXPECT_EQ(0u, logged[1].find("Error in enumerate snapshot(s) for VM: -2147467259\nCommand:\nVBoxManage -q snapshot"));
    EXPECT_EQ("Result code -2147467259 is 0x80004005 (E_FAIL).", logged[2]);
}

TEST_F(RunVboxmanageTest, OtherFailuresRetriedWithAFixedWait) {
    fake.answer("", "error: Details: code E_FAIL (0x80004005)\n");
    pause();
    EXPECT_EQ(6u, fake.commands.size());
    EXPECT_EQ((std::vector<double>{1, 1, 1, 1, 1}), fake.pauses);
    // No notes for an ordinary failure.
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(std::string::npos, logged[0].find("Notes:"));
}

TEST_F(RunVboxmanageTest, ATransientCodeAfterOtherFailuresStartsDoubling) {
    fake.answer("", "E_FAIL (0x80004005)\n", 2);
    fake.answer("", locked_output, 2);
    pause();
    // Waits double once a transient code is seen with retries made.
    EXPECT_EQ((std::vector<double>{1, 1, 2, 4}), fake.pauses);
}

TEST_F(RunVboxmanageTest, WithoutTraceNothingIsWritten) {
    fake.answer("", "VMState=\"running\"\n");
    EXPECT_EQ(0, vm.refresh_state(false));
    EXPECT_TRUE(vm.facts().is_online);
    EXPECT_FALSE(std::filesystem::exists("vbox_trace.txt"));
    EXPECT_FALSE(std::filesystem::exists("vbox_replay.txt"));
}

TEST_F(RunVboxmanageTest, AKilledRunIsATimeOutAndIsTraced) {
    fake.answer("", "partial output RPC_S_SERVER_UNAVAILABLE", -1, E_TIMED_OUT);
    // The bring-up ends at the killed query, for a later try.
    EXPECT_EQ(VM_RETRY_LATER, bring_up());
    EXPECT_EQ(Lines{query_command}, fake.commands);
    EXPECT_NE(std::string::npos, read_file("vbox_trace.txt").find("Exit Code: -182\nOutput:\npartial output"));
}

TEST_F(RunVboxmanageTest, AKilledRunIsNotRetried) {
    fake.answer("", "", -1, E_TIMED_OUT);
    EXPECT_EQ(E_TIMED_OUT, pause());
    EXPECT_EQ(1u, fake.commands.size());
    EXPECT_TRUE(fake.pauses.empty());
}

TEST_F(RunVboxmanageTest, ACommandThatCannotStartIsLoggedOnceAndNotRetried) {
    fake.answer("", "", -1, E_FILE_OPEN, ENOENT);
    EXPECT_EQ(E_FILE_OPEN, pause());
    EXPECT_EQ(1u, fake.commands.size());
    EXPECT_TRUE(fake.pauses.empty());
    ASSERT_EQ(2u, logged.size());
    EXPECT_EQ("Could not start VBoxManage: " + std::string(strerror(ENOENT)) + " (" + std::to_string(ENOENT) + ").",
              logged[0]);
    EXPECT_EQ(0u, logged[1].find("Error in pause VM for VM: -108\n"));
}

// Nor do trace files that cannot be written; the first failure of each
// is logged with the system's reason.
TEST_F(RunVboxmanageTest, TraceFilesThatCannotBeOpenedDoNotMatter) {
    std::filesystem::create_directory("vbox_trace.txt");
    ASSERT_EQ(0, symlink("/dev/full", "vbox_replay.txt"));
    fake.answer("", "ok\n", 2);
    EXPECT_EQ(0, pause());
    EXPECT_EQ((Lines{"WARNING: vbox_replay.txt could not be written: No space left on device; some of its entries "
                     "may be missing.",
                     "WARNING: vbox_trace.txt could not be written: Is a directory; some of its entries may be "
                     "missing."}),
              logged);
    EXPECT_EQ(0, pause());
    EXPECT_TRUE(logged.empty()) << logged[0];
}

// Each operation runs its command with the flags and time-out of its item:
// a failing command is run once or six times, logged or not, traced or
// not, with a limit of 45 seconds or none. The inner steps are reached
// through the operations that run them: the bring-up of a VM that is
// registered and built, or, with register_only_mode, of one that is not
// (it ends after the build).
TEST_F(RunVboxmanageTest, EachCallSiteUsesTheFlagsOfItsItem) {
    using OPERATION = std::function<void()>;
    const std::string not_registered = "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)\n";
    const std::string registered = "name=\"velix_vm\"\nVMState=\"poweroff\"\n";
    // A bring-up of a VM that VirtualBox does not know, built afresh and
    // not started (register_only_mode); one of the registered VM, built
    // completely and powered off, that starts.
    auto bring_up_new = [&] {
        fake.answer("showvminfo", not_registered);
        fake.answer("showhdinfo", not_registered);
        settings.register_only_mode = true;
        configure();
        vm.bring_up(false, [] { return false; });
    };
    auto bring_up_registered = [&](bool from_snapshot) {
        write_file("vbox_build_complete", "velix_vm\n");
        fake.answer("showvminfo", registered);
        vm.bring_up(from_snapshot, [] { return false; });
    };
    struct CASE {
        const char* item;
        const char* pattern;  // a part of the item's command line
        OPERATION operation;
        size_t runs;
        bool logs_error;
        bool traced;
        double timeout;
    } cases[] = {
        {"version check", "--version", [&] { vm.setup_environment(); }, 6, true, true, 45},
        {"host info", "list hostinfo",
         [&] {
             std::string message;
             vm.check_hypervisor(message);
         },
         6, true, true, 45},
        {"guest additions", "list systemproperties", [&] { vm.setup_environment(); }, 6,
         true, true, 45},
        {"default interface", "list bridgedifs",
         [&] {
             job.network_bridged_mode = true;
             bring_up_new();
         },
         6, true, true, 45},
        {"extpack detection", "list extpacks",
         [&] {
             job.enable_remotedesktop = true;
             bring_up_new();
         },
         1, false, true, 45},
        {"registration detection", "showvminfo",
         [&] {
             write_file("vbox_build_complete", "velix_vm\n");
             settings.register_only_mode = true;
             configure();
             vm.bring_up(false, [] { return false; });
         },
         1, false, true, 45},
        {"hdd registration", "showhdinfo",
         [&] {
             fake.answer("showvminfo", not_registered);
             settings.register_only_mode = true;
             configure();
             vm.bring_up(false, [] { return false; });
         },
         1, false, true, 45},
        {"register", "registervm",
         [&] {
             std::filesystem::create_directory("velix_vm");
             write_file("velix_vm/velix_vm.vbox", "<VirtualBox/>\n");
             fake.answer("showvminfo", not_registered);
             vm.bring_up(false, [] { return false; });
         },
         6, true, true, 45},
        {"VM state", "showvminfo", [&] { vm.refresh_state(true); }, 1, false, false, 45},
        // The runner does not retry a start; power_on tries its E_FAIL again.
        {"start VM", "startvm", [&] { bring_up_registered(false); }, 4, true, true, 600},
        {"pause VM", "pause", [&] { vm.pause_vm(); }, 6, true, true, 45},
        {"resume VM", "resume", [&] { vm.resume_vm(); }, 6, true, true, 45},
        {"restore current snapshot", "restorecurrent", [&] { bring_up_registered(true); },
         1, true, true, 0},
        {"enable network", "--cableconnected1 on", [&] { vm.set_network_enabled(true); }, 6,
         true, true, 45},
        {"get bytes received", "debugvm",
         [&] {
             double bytes;
             vm.network_bytes_received(bytes);
         },
         6, true, true, 45},
    };
    SAVED_ENV saved_env;  // the set-up may change the search path and home
    for (const CASE& c : cases) {
        settings = VM_SETTINGS();
        settings.vm_base_name = "velix_vm";
        settings.image_file = "vm_image.vdi";
        job = VBOX_JOB();
        configure();
        std::filesystem::remove("vbox_build_complete");
        std::filesystem::remove_all("velix_vm");
        std::filesystem::remove("vbox_replay.txt");
        fake.clear();
        fake.answer(c.pattern, "VBoxManage: error: Details: code E_FAIL (0x80004005)\n");
        capture_log();
        c.operation();
        Lines logged = log();

        size_t runs = 0;
        for (size_t i = 0; i < fake.commands.size(); ++i) {
            if (fake.commands[i].find(c.pattern) == std::string::npos) continue;
            ++runs;
            EXPECT_EQ(c.timeout, fake.timeouts[i]) << c.item;
        }
        EXPECT_EQ(c.runs, runs) << c.item;
        bool logged_error = false;
        for (const std::string& line : logged) {
            if (line.rfind("Error in " + std::string(c.item) + " for VM: -2147467259\n", 0) == 0) logged_error = true;
        }
        EXPECT_EQ(c.logs_error, logged_error) << c.item;
        EXPECT_EQ(c.traced, read_file("vbox_replay.txt").find(c.pattern) != std::string::npos) << c.item;
    }
}

}  // namespace
