// State polling and run control over the fake runner: the state table and
// its messages, starting with the wait for the process id, stopping with
// the kill fallback, pause and resume, and the VM process helpers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "support/error_codes.h"
#include "tests/common/child_process.h"
#include "tests/common/wait.h"
#include "tests/vm/vm_fixture.h"

namespace {

// What "showvminfo --machinereadable" prints, cut down, with `state` as
// the VM state.
std::string machine_readable(const std::string& state) {
    // VMStateChangeTime starts with the same letters as VMState, so a parser that matched only the
    // beginning of a key could pick up the wrong value. There is no cableconnected1 line here; the
    // link test appends its own.
    return "name=\"velix_vm\"\n"
           "groups=\"/\"\n"
           "ostype=\"Linux 2.6 / 3.x / 4.x (64-bit)\"\n"
           "UUID=\"5e8c6f2a-1d2b-4c3e-9f40-8a7b6c5d4e3f\"\n"
           "memory=2048\n"
           "VMState=\"" +
           state +
           "\"\n"
           "VMStateChangeTime=\"2026-12-22T04:00:00.000000000\"\n"
           "GuestAdditionsRunLevel=0\n";
}

// Tests hand this out with runner status 0, so the failure can only be recognised from the text.
// The code in it, 0x80004005, is -2147467259 as a signed 32-bit int, which is the form the results
// and the log messages use.
const char* const failed_output =
    "VBoxManage: error: Details: code E_FAIL (0x80004005), component ConsoleWrap, interface IConsole\n";

// The start of a VM log as the VM process writes it.
const char* const vm_log_with_pid =
    "00:00:00.602137 VirtualBox VM 5.1.26 r117224 linux.amd64 (Jul 27 2017 13:42:07) release log\n"
    "00:00:00.602139 Log opened 2026-12-22T04:00:00.000000000Z\n"
    "00:00:00.602144 OS Product: Linux\n"
    "00:00:00.602203 Process ID: 4194305\n"
    "00:00:00.602204 Package type: LINUX_64BITS_GENERIC\n";

// A child process that waits for a signal; killed and reaped at the end of
// the test unless the test reaped it.
class CHILD {
public:
    // The child loops around pause() because that call returns after a handled signal; only a
    // signal that ends the process gets it out of here, and it never runs on into the test code.
    CHILD() {
        pid = fork();
        if (pid == 0) {
            for (;;) pause();
        }
    }
    // Once the child is reaped its process id may be given to another process, so it must not be
    // signalled again. The check for a positive pid also covers a failed fork: kill with -1 would
    // signal every process the test is allowed to signal.
    ~CHILD() {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // The signal that ended the child, or 0 when it is still running after
    // a generous wait.
    int wait_for_signal() {
        // A child that ended without a signal gives -1, so it can't be mistaken for one still
        // running, which gives 0. `reaped` is set only after the wait has succeeded; on a time-out
        // the destructor still has to kill and reap.
        int status;
        if (!wait_for_exit(pid, status, 30)) return 0;
        reaped = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    pid_t pid;
    bool reaped = false;
};

// A VM log that names `pid` as the VM process.
std::string log_with_pid(int pid) {
    return "00:00:00.602203 Process ID: " + std::to_string(pid) + "\n";
}

class RunControlTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        // An earlier run built the VM completely: bringing up the
        // registered VM only starts it.
        write_file("vbox_build_complete", "velix_vm\n");
    }

    void write_vm_log(const std::string& text) {
        std::filesystem::create_directories("velix_vm/Logs");
        write_file("velix_vm/Logs/VBox.log", text);
    }
    void append_vm_log(const std::string& text) {
        write_file("velix_vm/Logs/VBox.log", read_file("velix_vm/Logs/VBox.log") + text);
    }

    // Another controller over the same fake, configured alike, that has
    // started nothing yet.
    std::unique_ptr<vboxmanage::VBOX_VM> new_controller() {
        auto controller = std::make_unique<vboxmanage::VBOX_VM>(fake);
        controller->configure(settings, job, init_data);
        return controller;
    }

    // Brings `controller` up from the registered, powered-off VM velix_vm:
    // it starts the VM and reads the process id from the VM log as it
    // stands. Adds its reply to the fake's; returns bring_up's result.
    int start(vboxmanage::VBOX_VM& controller, Lines* logged = nullptr) {
        fake.answer("showvminfo", machine_readable("poweroff"));
        capture_log();
        int result = controller.bring_up(false, [] { return false; });
        Lines lines = log();
        if (logged) *logged = lines;
        return result;
    }
    // Starts the fixture's VM with `pid` as its process; forgets the
    // fake's record and replies before and after.
    void start_vm_process(int pid) {
        fake.clear();
        write_vm_log(log_with_pid(pid));
        ASSERT_EQ(0, start(vm));
        ASSERT_EQ(pid, vm.facts().vm_pid);
        fake.clear();
    }

    // Runs refresh_state against a VM in `state` (the fake's record and
    // replies forgotten first); returns its result.
    int refresh(vboxmanage::VBOX_VM& controller, const std::string& state, bool log_state, Lines* logged = nullptr) {
        fake.clear();
        fake.answer("showvminfo", machine_readable(state));
        capture_log();
        int result = controller.refresh_state(log_state);
        Lines lines = log();
        if (logged) *logged = lines;
        return result;
    }
    int refresh(const std::string& state, bool log_state, Lines* logged = nullptr) {
        return refresh(vm, state, log_state, logged);
    }

    // Whether `controller` relays the guest's lines of the VM log, which
    // it does once this run has started the VM. Adds a line to the log and
    // a state query to the fake's record.
    bool relays_guest_log(vboxmanage::VBOX_VM& controller) {
        append_vm_log("99:00:00.000000 Guest Log: relay check\n");
        capture_log();
        controller.refresh_state(false);
        return has_line(log(), "Guest Log: relay check");
    }

    // The start commands of the fake's record, and their time-outs.
    Lines starts() const {
        Lines out;
        for (const std::string& a : arguments())
            if (a.rfind("startvm", 0) == 0) out.push_back(a);
        return out;
    }
    std::vector<double> start_timeouts() const {
        std::vector<double> out;
        for (size_t i = 0; i < fake.commands.size(); ++i)
            if (fake.commands[i].find(" startvm ") != std::string::npos) out.push_back(fake.timeouts[i]);
        return out;
    }
};

// Every refresh sets each flag from the state name alone, whatever state
// came before, shown on the names that set each flag and the edges: a live
// snapshot of a paused VM is not a paused VM, a crash with and without its
// VM process, and a name the table does not hold (in another case, too)
// clears them all. The VM process shows in what a power-off reaches: a VM
// online or one that still holds its process.
TEST_F(RunControlTest, EachStateNameSetsEveryFlagAndAnUnknownOneClearsThem) {
    struct CASE {
        const char* state;
        bool online, paused, saving, restoring, crashed, process, saved;
    } cases[] = {
        {"running", true, false, false, false, false, true, false},
        {"paused", true, true, false, false, false, true, false},
        {"saving", true, false, true, false, false, true, false},
        {"restoring", true, false, false, true, false, true, false},
        {"deletingsnapshotlivepaused", true, false, false, false, false, true, false},
        {"aborted", false, false, false, false, true, false, false},
        {"gurumeditation", false, false, false, false, true, true, false},
        {"saved", false, false, false, false, false, false, true},
        {"poweroff", false, false, false, false, false, false, false},
        {"Running", false, false, false, false, false, false, false},
        {"", false, false, false, false, false, false, false},
    };
    for (const CASE& c : cases) {
        for (const CASE& before : cases) {
            const std::string name = std::string(c.state) + " after " + before.state;
            refresh(before.state, false);
            EXPECT_EQ(0, refresh(c.state, false)) << name;
            const VM_FACTS& f = vm.facts();
            EXPECT_EQ(c.online, f.is_online) << name;
            EXPECT_EQ(c.paused, f.is_paused) << name;
            EXPECT_EQ(c.saving, f.is_saving) << name;
            EXPECT_EQ(c.restoring, f.is_restoring) << name;
            EXPECT_EQ(c.crashed, f.is_crashed) << name;
            EXPECT_EQ(c.saved, f.is_saved) << name;

            refresh(before.state, false);
            fake.clear();
            fake.answer("showvminfo", machine_readable(c.state), 1);
            fake.answer("showvminfo", machine_readable("poweroff"));
            capture_log();
            vm.power_off();
            log();
            const Lines args = arguments();
            bool reached = std::find(args.begin(), args.end(), "controlvm \"velix_vm\" poweroff") != args.end();
            EXPECT_EQ(c.process, reached) << name;
        }
    }
}

// The VM may come back from a snapshot or a saved state with its link off:
// the program's idea of the link follows what every poll reads.
TEST_F(RunControlTest, TheLinkStateFollowsTheVm) {
    capture_log();
    for (const char* cable : {"off", "on"}) {
        // The program's idea is the opposite of the VM's.
        vm.set_network_enabled(std::string(cable) == "off");
        fake.clear();
        fake.answer("showvminfo", machine_readable("running") + "nic1=\"nat\"\ncableconnected1=\"" + cable + "\"\n");
        EXPECT_EQ(0, vm.refresh_state(false));
        EXPECT_EQ(std::string(cable) == "off", vm.facts().network_off) << cable;
    }
    // Without the setting, the program's idea stays.
    vm.set_network_enabled(false);
    log();
    EXPECT_EQ(0, refresh("running", false));
    EXPECT_TRUE(vm.facts().network_off);
}

TEST_F(RunControlTest, AsksForTheStateOfTheVmById) {
    settings.vm_base_name = "odd \"name\" $HOME";
    configure();
    vm.adopt_named_vm();
    fake.clear();
    fake.answer("showvminfo", machine_readable("running"));
    EXPECT_EQ(0, vm.refresh_state(false));
    EXPECT_EQ(Lines({"showvminfo \"odd \\\"name\\\" \\$HOME\" --machinereadable "}), arguments());
    // Not traced: the monitoring loop polls once a second.
    EXPECT_FALSE(std::filesystem::exists("vbox_replay.txt"));
}

TEST_F(RunControlTest, LogsStateChangesOnlyWhenAskedAndRemembersOnlyThen) {
    Lines logged;
    refresh("running", true);  // whatever came before, the last state is now running

    refresh("saved", true, &logged);
    EXPECT_EQ(Lines({"VM is no longer is a running state. It is in 'saved'.",
                     "VM state change detected. (old = 'running', new = 'saved')"}),
              logged);

    refresh("paused", false, &logged);
    EXPECT_EQ(Lines(), logged);

    // The state seen without logging was not remembered.
    refresh("saved", true, &logged);
    // The two messages rest on different memories. The unlogged poll of "paused" set is_online, so
    // leaving the running states is reported again, but the remembered name was still 'saved', so
    // no state change is seen.
    EXPECT_EQ(Lines({"VM is no longer is a running state. It is in 'saved'."}), logged);

    refresh("paused", true, &logged);
    EXPECT_EQ(Lines({"VM state change detected. (old = 'saved', new = 'paused')"}), logged);
}

// A failed query leaves the flags of the last one, but the log is still
// read: its guest lines are relayed and its end is what the failure
// classifiers see (here a full disk, absent from the log before).
TEST_F(RunControlTest, FailedQueryKeepsTheFlagsButStillReadsTheLog) {
    struct CASE {
        const char* output;
        int status;
    } cases[] = {
        {failed_output, 0},
        {"name=\"velix_vm\"\nmemory=2048\n", 0},
        {"", E_TIMED_OUT},
    };
    CHILD process;
    start_vm_process(process.pid);  // this run started the VM, so its log is relayed
    int second = 0;
    for (const CASE& c : cases) {
        write_vm_log(log_with_pid(process.pid));
        refresh("paused", false);
        ASSERT_FALSE(vm.log_shows_disk_full());
        const std::string stamp = "00:00:0" + std::to_string(++second);
        write_vm_log(log_with_pid(process.pid) + stamp + ".000000 Guest Log: booted\n" + stamp +
                     ".500000 VMSetError: VERR_DISK_FULL\n" + c.output);
        fake.clear();
        fake.answer("showvminfo", c.output, -1, c.status);
        capture_log();
        EXPECT_EQ(E_EXEC_CALL, vm.refresh_state(true)) << c.output;
        Lines logged = log();
        const VM_FACTS& f = vm.facts();
        EXPECT_TRUE(f.is_online && f.is_paused && !f.is_crashed) << c.output;
        EXPECT_TRUE(vm.log_shows_disk_full()) << c.output;
        EXPECT_EQ(Lines({"Guest Log: booted"}), logged) << c.output;
        EXPECT_EQ(1u, fake.commands.size()) << c.output;
    }
}

// Only the process of a VM this run started is reported gone: not one an
// earlier run's log names, and not one whose id a later start never showed.
TEST_F(RunControlTest, ReportsAVmProcessThatIsGone) {
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
    CHILD alive;
    struct CASE {
        const char* name;
        int pid;     // in the VM log
        int starts;  // 2: started again with no process id in the log
        bool reported;
    } cases[] = {
        {"started, gone", gone, 1, true},
        {"started, alive", alive.pid, 1, false},
        {"not started", gone, 0, false},
        {"started again, no process id", gone, 2, false},
    };
    for (const CASE& c : cases) {
        auto controller = new_controller();
        fake.clear();
        write_vm_log(log_with_pid(c.pid));
        if (c.starts >= 1) {
            ASSERT_EQ(0, start(*controller)) << c.name;
        }
        if (c.starts == 2) {
            write_vm_log("00:00:00.602137 VirtualBox VM 5.1.26 r117224 linux.amd64 release log\n");
            ASSERT_EQ(VM_RETRY_LATER, start(*controller)) << c.name;
            ASSERT_EQ(0, controller->facts().vm_pid) << c.name;
        }
        Lines logged;
        refresh(*controller, "running", false, &logged);
        EXPECT_EQ(c.reported, has_line(logged, "Status Report: virtualbox/vboxheadless is no longer running."))
            << c.name;
    }
}

// The poll's look asks VirtualBox only when something says the state may
// have changed; every look still reads the log and relays guest lines, and
// a query's answer sets the flags as ever.
TEST_F(RunControlTest, ThePollAsksOnlyWhenTheStateMayHaveChanged) {
    CHILD process;
    start_vm_process(process.pid);
    fake.answer("showvminfo", machine_readable("paused"), 1);
    fake.answer("showvminfo", machine_readable("running"));
    Lines logged;
    auto queries_after_look = [&] {
        capture_log();
        EXPECT_EQ(0, vm.watch_state());
        logged = log();
        return std::count_if(fake.commands.begin(), fake.commands.end(),
                             [](const std::string& c) { return c.find("showvminfo") != std::string::npos; });
    };
    EXPECT_EQ(1, queries_after_look()) << "the first look after the start asks";
    EXPECT_TRUE(vm.facts().is_paused);
    EXPECT_EQ(1, queries_after_look());

    append_vm_log("00:00:02.000000 Guest Log: working\n");
    EXPECT_EQ(1, queries_after_look());
    EXPECT_TRUE(has_line(logged, "Guest Log: working"));

    append_vm_log("00:00:03.000000 Changing the VM state from 'SUSPENDED' to 'RESUMING'\n");
    EXPECT_EQ(2, queries_after_look());
    EXPECT_FALSE(vm.facts().is_paused);
    EXPECT_EQ(2, queries_after_look());

    vm.pause_vm();
    EXPECT_EQ(3, queries_after_look()) << "after a command of its own";
    EXPECT_EQ(3, queries_after_look());

    kill(process.pid, SIGKILL);
    ASSERT_EQ(SIGKILL, process.wait_for_signal());
    EXPECT_EQ(4, queries_after_look()) << "the VM process is gone";
    EXPECT_EQ(5, queries_after_look());
}

TEST_F(RunControlTest, PowerOnWaitsForTheProcessId) {
    write_vm_log(vm_log_with_pid);
    Lines logged;
    EXPECT_EQ(0, start(vm, &logged));
    EXPECT_EQ(Lines({"startvm \"velix_vm\" --type headless"}), starts());
    EXPECT_EQ(std::vector<double>({vboxmanage::START_COMMAND_TIMEOUT}), start_timeouts());
    EXPECT_EQ(std::vector<double>({1.0}), fake.pauses);
    EXPECT_EQ(NO_SUCH_PID, vm.facts().vm_pid);
    EXPECT_EQ(Lines({"Starting VM. (velix_vm, slot#3)", "Successfully started VM. (PID = '4194305')"}), logged);
    EXPECT_TRUE(relays_guest_log(vm));
}

TEST_F(RunControlTest, PowerOnWithAWindowLeavesOutTheHeadlessType) {
    write_vm_log(vm_log_with_pid);
    settings.run_headless = false;
    configure();
    EXPECT_EQ(0, start(vm));
    EXPECT_EQ(Lines({"startvm \"velix_vm\""}), starts());
}

// A start whose VM process never writes its id fails after 46 waits; the
// VM, which may run unwatched, is powered off and the task tried later.
TEST_F(RunControlTest, PowerOnGivesUpWhenNoProcessIdAppears) {
    const std::string no_pid = "00:00:00.602137 VirtualBox VM 5.1.26 r117224 linux.amd64 release log\n";
    write_vm_log(no_pid);
    Lines logged;
    EXPECT_EQ(VM_RETRY_LATER, start(vm, &logged));
    EXPECT_EQ(std::vector<double>(46, 1.0), fake.pauses);
    EXPECT_EQ(0, vm.facts().vm_pid);
    EXPECT_EQ(Lines({"Starting VM. (velix_vm, slot#3)", "VM failed to start.", "Powering off VM."}), logged);
    EXPECT_FALSE(relays_guest_log(vm));

    // The id of an earlier start must not count.
    write_vm_log(log_with_pid(777));
    ASSERT_EQ(0, start(vm));
    ASSERT_EQ(777, vm.facts().vm_pid);
    write_vm_log(no_pid);
    EXPECT_EQ(VM_RETRY_LATER, start(vm));
    EXPECT_EQ(0, vm.facts().vm_pid);
}

// A start that fails for a passing reason (E_FAIL, the service gone) with
// no known cause in its output is tried four times, three seconds apart;
// any other failure is returned at once. The previous run's log, read
// before the start, never counts as this start's cause. What the last
// failing start printed is kept for the failure classifiers, and dropped
// after a start that succeeds.
TEST_F(RunControlTest, PowerOnTriesAPassingFailureAgain) {
    const std::string e_fail = "VBoxManage: error: Failed to load the saved state (VERR_DISK_FULL)\n" +
                               std::string(failed_output);
    const std::string in_use = "VBoxManage: error: AMD-V is being used by another hypervisor (VERR_SVM_IN_USE).\n"
                               "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005)\n";
    const std::string not_found = "VBoxManage: error: Code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)\n";
    struct CASE {
        const char* name;
        std::string reply;
        int failures;  // -1: every try
        int result;
        size_t starts;
    } cases[] = {
        {"E_FAIL once", e_fail, 1, 0, 2},
        {"service gone once", "RPC_S_SERVER_UNAVAILABLE\n", 1, 0, 2},
        {"E_FAIL every time", e_fail, -1, static_cast<int>(0x80004005u), 4},
        {"a known cause", in_use, -1, static_cast<int>(0x80004005u), 1},
        {"not a passing failure", not_found, -1, static_cast<int>(0x80BB0001u), 1},
    };
    for (const CASE& c : cases) {
        write_vm_log(std::string(vm_log_with_pid) + "00:01:02.000000 VERR_SVM_IN_USE\n");
        auto controller = new_controller();
        fake.clear();
        fake.answer("startvm", c.reply, c.failures);
        Lines logged;
        EXPECT_EQ(c.result, start(*controller, &logged)) << c.name;
        EXPECT_EQ(c.starts, starts().size()) << c.name;
        size_t retries = c.starts - 1;
        EXPECT_EQ(retries, static_cast<size_t>(std::count(fake.pauses.begin(), fake.pauses.end(), 3.0))) << c.name;
        EXPECT_EQ(retries, static_cast<size_t>(std::count_if(logged.begin(), logged.end(), [](const std::string& l) {
                      return l.rfind("The VM's start failed (", 0) == 0;
                  })))
            << c.name;
        const bool kept = c.result != 0;
        EXPECT_EQ(kept && c.reply.find("VERR_DISK_FULL") != std::string::npos, controller->log_shows_disk_full())
            << c.name;
        EXPECT_EQ(kept && c.reply.find("VERR_SVM_IN_USE") != std::string::npos,
                  controller->log_shows_hwvirt_in_use())
            << c.name;
        EXPECT_EQ(c.result != 0, controller->facts().start_refused) << c.name;
        EXPECT_EQ(c.result == 0 ? "Successfully started VM. (PID = '4194305')" : "VM failed to start.", logged.back())
            << c.name;
        EXPECT_EQ(c.result == 0, relays_guest_log(*controller)) << c.name;
    }
}

// Lets one test body run against both ways of stopping. `stop` is a pointer to a member function,
// called as (vm.*c.stop)(), and the strings are what differs between the two: the command, the
// name of the action in the error message and the complaint about a VM that stays on.
struct STOP_CASE {
    const char* name;
    int (vboxmanage::VBOX_VM::*stop)();
    const char* first_line;
    const char* command;
    const char* item;
    const char* still_online;
};

const STOP_CASE stop_cases[] = {
    {"save", &vboxmanage::VBOX_VM::save_and_stop, "Stopping VM.", "controlvm \"velix_vm\" savestate", "stop VM",
     "VM did not stop when requested."},
    {"poweroff", &vboxmanage::VBOX_VM::power_off, "Powering off VM.", "controlvm \"velix_vm\" poweroff", "poweroff VM",
     "VM did not power off when requested."},
};

// Stopping acts on the state VirtualBox reports when asked, whatever the
// flags of the last poll say; only a VM whose process still runs gets a
// command: an aborted VM has none, one stopped by a fatal guest error can
// still be powered off but not saved.
TEST_F(RunControlTest, StoppingActsOnTheStateReportedNow) {
    struct CASE {
        const char* state;  // reported by the first query; null: the query fails
        bool was_online;    // as the last poll saw it
        bool saves;         // a command for save_and_stop
        bool powers_off;    // a command for power_off
    } cases[] = {
        {"running", false, true, true},
        {"paused", false, true, true},
        {"poweroff", true, false, false},
        {"saved", true, false, false},
        {"aborted", false, false, false},
        {"gurumeditation", false, false, true},
        {nullptr, true, true, true},
        {nullptr, false, false, false},
    };
    for (const CASE& c : cases) {
        for (const STOP_CASE& stop : stop_cases) {
            refresh(c.was_online ? "running" : "poweroff", false);
            fake.clear();
            if (c.state) {
                fake.answer("showvminfo", machine_readable(c.state), 1);
            } else {
                fake.answer("showvminfo", "", 1, E_TIMED_OUT);
            }
            fake.answer("showvminfo", machine_readable("poweroff"));
            capture_log();
            EXPECT_EQ(0, (vm.*stop.stop)());
            Lines logged = log();
            const char* state = c.state ? c.state : "(query failed)";
            bool expected = stop.stop == &vboxmanage::VBOX_VM::save_and_stop ? c.saves : c.powers_off;
            ASSERT_FALSE(fake.commands.empty());
            EXPECT_NE(std::string::npos, fake.commands[0].find("showvminfo")) << state;
            bool sent = fake.commands.size() > 1 && fake.commands[1].substr(14) == stop.command;
            EXPECT_EQ(expected, sent) << stop.name << " in " << state;
            if (!expected) {
                EXPECT_EQ(1u, fake.commands.size()) << stop.name << " in " << state;
                EXPECT_EQ(Lines({stop.first_line}), logged) << stop.name << " in " << state;
            }
        }
    }
}

// The wait for the VM to go off starts once the command has returned; a
// save has a limit of its own, since writing the guest's memory may take
// minutes.
TEST_F(RunControlTest, StoppingWaitsUntilTheVmIsOff) {
    for (const STOP_CASE& c : stop_cases) {
        fake.clear();
        fake.answer("showvminfo", machine_readable("running"), 1);
        fake.answer("showvminfo", machine_readable("saving"), 1);
        fake.answer("showvminfo", machine_readable("stopping"), 1);
        fake.answer("showvminfo", machine_readable("saved"));
        capture_log();
        EXPECT_EQ(0, (vm.*c.stop)()) << c.name;
        Lines logged = log();
        ASSERT_EQ(5u, fake.commands.size()) << c.name;
        EXPECT_EQ(c.command, fake.commands[1].substr(14)) << c.name;
        bool save = c.stop == &vboxmanage::VBOX_VM::save_and_stop;
        EXPECT_EQ(save ? vboxmanage::SAVE_COMMAND_TIMEOUT : vboxmanage::DEFAULT_COMMAND_TIMEOUT, fake.timeouts[1])
            << c.name;
        EXPECT_EQ(std::vector<double>({1.0, 1.0}), fake.pauses) << c.name;
        EXPECT_EQ(Lines({c.first_line, "Successfully stopped VM."}), logged) << c.name;
    }
}

// The query before the stop fails, so the last poll's "running" stands.
TEST_F(RunControlTest, AFailedStopKillsTheVmProcess) {
    for (const STOP_CASE& c : stop_cases) {
        CHILD child;
        start_vm_process(child.pid);
        refresh("running", false);
        fake.clear();
        fake.answer("controlvm", failed_output);
        capture_log();
        EXPECT_EQ(0, (vm.*c.stop)()) << c.name;
        Lines logged = log();
        EXPECT_EQ(SIGKILL, child.wait_for_signal()) << c.name;
        ASSERT_EQ(2u, fake.commands.size()) << c.name;
        EXPECT_EQ(c.command, fake.commands[1].substr(14)) << c.name;
        ASSERT_EQ(5u, logged.size()) << c.name;
        EXPECT_EQ(c.first_line, logged[0]);
        EXPECT_EQ(0u, logged[1].find(std::string("Error in ") + c.item + " for VM: -2147467259\nCommand:\n"))
            << logged[1];
        EXPECT_EQ("Result code -2147467259 is 0x80004005 (E_FAIL).", logged[2]);
        EXPECT_EQ(c.still_online, logged[3]);
        EXPECT_EQ("VM was successfully terminated.", logged[4]);
    }
}

// Nothing started: the VM process is unknown and the kill cannot be done.
TEST_F(RunControlTest, AVmThatStaysOnIsKilledAfterThreeHundredWaits) {
    for (const STOP_CASE& c : stop_cases) {
        fake.clear();
        fake.answer("showvminfo", machine_readable("running"));
        capture_log();
        EXPECT_EQ(E_KILL_CALL, (vm.*c.stop)()) << c.name;
        Lines logged = log();
        EXPECT_EQ(std::vector<double>(300, 1.0), fake.pauses) << c.name;
        EXPECT_EQ(Lines({c.first_line, c.still_online, "VM was NOT successfully terminated."}), logged)
            << c.name;
    }
}

TEST_F(RunControlTest, PauseAndResumeSetTheFlagOnSuccessOnly) {
    EXPECT_EQ(0, vm.pause_vm());
    EXPECT_TRUE(vm.facts().is_paused);
    EXPECT_EQ(0, vm.resume_vm());
    EXPECT_FALSE(vm.facts().is_paused);
    EXPECT_EQ(Lines({"controlvm \"velix_vm\" pause", "controlvm \"velix_vm\" resume"}), arguments());

    fake.answer("controlvm", failed_output);
    capture_log();
    EXPECT_EQ(static_cast<int>(0x80004005u), vm.pause_vm());
    EXPECT_FALSE(vm.facts().is_paused);
    fake.answer("showvminfo", machine_readable("paused"));
    EXPECT_EQ(0, vm.refresh_state(false));
    ASSERT_TRUE(vm.facts().is_paused);
    EXPECT_EQ(static_cast<int>(0x80004005u), vm.resume_vm());
    EXPECT_TRUE(vm.facts().is_paused);
    EXPECT_EQ(4u, log().size());  // each error with its result code's line
}

TEST_F(RunControlTest, ResumingLowersAndPausingRestoresThePriority) {
    CHILD child;
    start_vm_process(child.pid);
    vm.resume_vm();
    EXPECT_EQ(10, getpriority(PRIO_PROCESS, static_cast<id_t>(child.pid)));
    vm.pause_vm();
    // Raising the priority again needs privileges (CI runs as root).
    if (geteuid() == 0) {
        EXPECT_EQ(0, getpriority(PRIO_PROCESS, static_cast<id_t>(child.pid)));
    }

    // A controller that started no VM knows no process: its own priority stays.
    int own = getpriority(PRIO_PROCESS, 0);
    new_controller()->resume_vm();
    EXPECT_EQ(own, getpriority(PRIO_PROCESS, 0));
}

// The VM log is outside input: only a positive decimal number that fits a
// process id counts; a start that finds none gives up after its waits.
TEST_F(RunControlTest, ReadsTheProcessIdFromTheVmLog) {
    struct CASE {
        const char* log;  // null: no VM log at all
        int pid;          // 0: none found
    } cases[] = {
        {vm_log_with_pid, NO_SUCH_PID},
        {"00:00:00.1 Process ID: \t 1234 \r\n00:00:00.2 Process ID: 99\n", 1234},
        {"00:00:00.1 Process ID: 31337", 31337},
        {"00:00:00.1 Process ID: 55 (child)\n", 55},
        {"00:00:00.1 Process ID: \n", 0},
        {"00:00:00.1 Process id: 12\n", 0},
        {"00:00:00.1 Process ID: -1\n", 0},
        {"00:00:00.1 Process ID: 0\n", 0},
        {"00:00:00.1 Process ID: 99999999999\n", 0},
        {"00:00:00.1 Process ID: abc\n", 0},
        {nullptr, 0},
    };
    for (const CASE& c : cases) {
        const char* name = c.log ? c.log : "(no log)";
        if (c.log) {
            write_vm_log(c.log);
        } else {
            std::filesystem::remove_all("velix_vm");
        }
        EXPECT_EQ(c.pid ? 0 : VM_RETRY_LATER, start(vm)) << name;
        EXPECT_EQ(c.pid, vm.facts().vm_pid) << name;
        fake.clear();
    }
}

TEST_F(RunControlTest, ExitStatusOfTheVmProcess) {
    pid_t child = fork();
    if (child == 0) _exit(3);
    // No VM process known yet: the unknown id must not reap other children.
    EXPECT_EQ(0, vm.vm_exit_status());

    start_vm_process(child);
    int status = 0;
    wait_until(
        [&] {
            status = vm.vm_exit_status();
            return status != 0;
        },
        30);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status));
}

// The highest CPU time seen stays, even when a later VM process has used
// less.
TEST_F(RunControlTest, CpuTimeOfTheVmNeverDecreases) {
    start_vm_process(getpid());
    volatile double sink = 0;
    while (clock() < CLOCKS_PER_SEC / 10) sink = sink + 1;
    double measured = vm.vm_cpu_seconds();
    EXPECT_GT(measured, 0);

    CHILD idle;
    start_vm_process(idle.pid);
    EXPECT_EQ(measured, vm.vm_cpu_seconds());
}

}  // namespace
