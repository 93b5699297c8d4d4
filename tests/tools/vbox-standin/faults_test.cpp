// The scenario's faults, each as the caller sees it.
#include "tests/tools/vbox-standin/standin_fixture.h"

namespace standin_test {
namespace {

// Drives the command-line tool as a caller would while a scenario asks for faults, and checks what
// comes back: exit status, printed text, machine state and process lifetime. A scenario must be
// set before the command it is to affect, because run() hands the tool the file's path in its
// environment. Each set_scenario call replaces the whole file, so settings from an earlier call in
// the same test no longer stand. Tests with several cases share one fixture, and some of them
// clear home_ between cases to start afresh.
class FaultsTest : public StandinTest {};

// "fail = N pattern code": the next N matching runs fail, later ones and
// other commands succeed; the count holds across separate runs.
TEST_F(FaultsTest, NextCallsFailWithTheGivenResult) {
    struct CASE {
        const char* result;
        const char* printed;
    };
    // The first field goes into the scenario, the second is looked for in the output: hexadecimal
    // codes come back in lower case and parentheses, the named result comes back as its name.
    const CASE cases[] = {
        {"0x80BB0007", "(0x80bb0007)"},
        {"0x80080005", "(0x80080005)"},
        {"0x80004005", "(0x80004005)"},
        {"RPC_S_SERVER_UNAVAILABLE", "RPC_S_SERVER_UNAVAILABLE"},
    };
    for (const CASE& c : cases) {
        set_scenario(std::string("# two failures\nfail = 2 list hostinfo ") + c.result + "\n");
        // The count outlives a single run, so each case starts with an empty home and inherits
        // nothing the tool kept there.
        remove_tree(home_);
        // A command that doesn't match runs first. If it used up one of the two failures, the
        // second pass of the loop below would succeed and fail its checks.
        RUN other = run({"list", "extpacks"});
        EXPECT_EQ(other.output.find("(0x"), std::string::npos) << other.output;
        for (int i = 0; i < 2; ++i) {
            RUN r = run({"list", "hostinfo"});
            EXPECT_NE(r.output.find(c.printed), std::string::npos) << c.result << ": " << r.output;
            EXPECT_EQ(r.output.find("Processor count:"), std::string::npos);
            // This result must show no hexadecimal code at all, so a caller that only searches for
            // "(0x" would not notice it.
            if (std::string(c.result) == "RPC_S_SERVER_UNAVAILABLE") {
                EXPECT_EQ(r.output.find("(0x"), std::string::npos);
            }
        }
        RUN third = run({"list", "hostinfo"});
        EXPECT_EQ(third.output.find(c.printed), std::string::npos) << c.result;
        EXPECT_NE(third.output.find("Processor count:"), std::string::npos);
    }
}

TEST_F(FaultsTest, HangingCallBlocksItsCallerThenCarriesOn) {
    // Only the first matching run hangs. The second, timed from a fresh start, has to finish in
    // under 3 seconds.
    set_scenario("hang = 1 --version\nhang_seconds = 3\n");
    double started = monotonic_seconds();
    RUN hung = run({"--version"});
    EXPECT_GE(monotonic_seconds() - started, 3);
    // Status 0 shows that the hang delays the command without making it fail.
    EXPECT_EQ(hung.status, 0);
    started = monotonic_seconds();
    run({"--version"});
    EXPECT_LT(monotonic_seconds() - started, 3);
}

// "kill = K pattern before|after": the K-th matching run kills the program
// that ran the tool through a shell, before the command acts or after it.
// An observer's run between them counts for nothing (it would kill this
// test).
TEST_F(FaultsTest, KthMatchingCallKillsTheProgramThatRanIt) {
    // Clearing home_ leaves slot_ in place, so the machine names carry the moment to keep the two
    // passes' folders apart.
    for (const std::string moment : {"before", "after"}) {
        remove_tree(home_);
        set_scenario("kill = 2 createvm " + moment + "\n");
        ASSERT_EQ(run({"createvm", "--name", "velix_first_" + moment, "--basefolder", slot_, "--register"}).status, 0);
        // run() copies the environment at each call, so the variable is set just around this one.
        // Left set, it would pass to the forked caller too, and that createvm would not count. The
        // count here goes first = 1, looked = still 1, second = 2.
        setenv("KELP_VBOX_OBSERVER", "1", 1);
        EXPECT_EQ(run({"createvm", "--name", "velix_looked_" + moment, "--basefolder", slot_, "--register"}).status, 0);
        unsetenv("KELP_VBOX_OBSERVER");
        std::string command = "'" + tool() + "' -q " + "createvm --name velix_second_" + moment + " --basefolder '" + slot_ + "' --register" + " >/dev/null 2>&1";
        // putenv keeps the pointer it is given instead of copying, so these strings must stay
        // alive while the child uses them.
        std::string home = "VBOX_USER_HOME=" + home_, scenario = "KELP_VBOX_SCENARIO=" + scenario_path_;
        // The kill hits whichever program ran the tool through a shell, so a forked child takes
        // that part and the test process survives to look at the result.
        pid_t caller = fork();
        if (caller == 0) {
            putenv(&home[0]);
            putenv(&scenario[0]);
            // Reached only if the kill did not come; the child then exits normally and the
            // WIFSIGNALED check fails. _exit keeps it from running the test program's exit
            // handlers.
            _exit(system(command.c_str()) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(caller, &status, 0), caller);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << moment << " " << status;
        std::string vms = run({"list", "vms"}).output;
        // Killed before the command acts, the machine is absent from the list; killed after, it is
        // registered although its caller never saw the result.
        EXPECT_EQ(vms.find("velix_second_" + moment) != std::string::npos, moment == "after") << vms;
        // Only the K-th call.
        EXPECT_EQ(run({"createvm", "--name", "velix_third_" + moment, "--basefolder", slot_, "--register"}).status, 0);
    }
}

TEST_F(FaultsTest, SlowStateChangesAreVisible) {
    set_scenario("slow_starting = 4\nslow_saving = 4\n");
    build_vm("velix_slow", "");
    start_vm("velix_slow");
    // The slowed state has to outlast both startvm and the separate showvminfo run behind
    // state_of, or "starting" would be missed.
    EXPECT_EQ(state_of("velix_slow"), "starting");
    EXPECT_TRUE(wait_for_state("velix_slow", "running"));
    ASSERT_EQ(run({"controlvm", "velix_slow", "savestate"}).status, 0);
    EXPECT_EQ(state_of("velix_slow"), "saving");
    // The save must be complete before the next start, which passes through "restoring" only from
    // a saved state.
    EXPECT_TRUE(wait_for_state("velix_slow", "saved"));

    set_scenario("slow_restoring = 4\n");
    start_vm("velix_slow");
    EXPECT_EQ(state_of("velix_slow"), "restoring");
    EXPECT_TRUE(wait_for_state("velix_slow", "running"));
}

// A machine that never comes online stays "poweroff" with its process
// alive; unregistering it ends the process.
TEST_F(FaultsTest, NeverOnlineMachineEndsWhenUnregistered) {
    set_scenario("never_online = 1\n");
    build_vm("velix_never", "");
    start_vm("velix_never");
    // The process ID is read while the machine still exists, since --delete below removes it; 0
    // would mean that the log has no such line.
    int pid = logged_pid("velix_never");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(state_of("velix_never"), "poweroff");
    EXPECT_TRUE(process_running(pid));
    EXPECT_EQ(
        run({"storagectl", "velix_never", "--name", "Hard Disk Controller", "--remove"}).status, 0);
    EXPECT_EQ(run({"unregistervm", "velix_never", "--delete"}).status, 0);
    EXPECT_TRUE(wait_until([pid] { return !process_running(pid); }));
}

TEST_F(FaultsTest, VmProcessEndsWhenItsHomeDisappearsOrItsLifetimeEnds) {
    build_vm("velix_home", "");
    start_vm("velix_home");
    int pid = logged_pid("velix_home");
    ASSERT_GT(pid, 0);
    remove_tree(home_);
    // With home_ gone, vm_pids can no longer find this process and TearDown would not kill it, so
    // its end is awaited here.
    EXPECT_TRUE(wait_until([pid] { return !process_running(pid); }));

    set_scenario("vm_lifetime = 1\n");
    build_vm("velix_brief", "");
    start_vm("velix_brief");
    pid = logged_pid("velix_brief");
    EXPECT_TRUE(wait_until([pid] { return !process_running(pid); }));
    // An expired lifetime counts as an orderly end: "poweroff", not "aborted".
    EXPECT_EQ(state_of("velix_brief"), "poweroff");
}

TEST_F(FaultsTest, LogTextsReachTheMachineLog) {
    set_scenario("vm_log_text = EXIT_OUT_OF_MEMORY\nno_process_id = 1\n");
    build_vm("velix_oom", "");
    start_vm("velix_oom");
    EXPECT_TRUE(wait_for_state("velix_oom", "running"));
    EXPECT_NE(vm_log("velix_oom").find("EXIT_OUT_OF_MEMORY"), std::string::npos);
    EXPECT_EQ(vm_log("velix_oom").find("Process ID: "), std::string::npos);
    // Ends this machine's process, as the empty vm_pids checks further down cover every machine
    // under home_.
    EXPECT_EQ(run({"controlvm", "velix_oom", "poweroff"}).status, 0);

    // A failed power-up: the status name in the log, the machine aborted.
    set_scenario("start_failure = VERR_SVM_IN_USE\n");
    build_vm("velix_busy", "");
    // start_vm expects status 0, so the command itself succeeds and the failure shows only later,
    // in the state and the log.
    start_vm("velix_busy");
    EXPECT_TRUE(wait_for_state("velix_busy", "aborted"));
    EXPECT_NE(vm_log("velix_busy").find("VERR_SVM_IN_USE"), std::string::npos);
    EXPECT_TRUE(vm_pids().empty());

    // A start the host refuses at once: the causes in the command's output,
    // no VM process.
    set_scenario(
        "startvm_error = VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE).\n"
        "startvm_error = VirtualBox can't operate in VMX root mode.\n");
    build_vm("velix_kvm", "");
    // Called directly because start_vm asserts success. Each startvm_error line becomes its own
    // error line, in scenario order, followed by the details line with the code.
    RUN refused = run({"startvm", "velix_kvm", "--type", "headless"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("VBoxManage: error: VT-x is being used by another hypervisor "
                                  "(VERR_VMX_IN_VMX_ROOT_MODE).\nVBoxManage: error: VirtualBox can't "
                                  "operate in VMX root mode.\nVBoxManage: error: Details: code "
                                  "NS_ERROR_FAILURE (0x80004005)"),
              std::string::npos)
        << refused.output;
    EXPECT_TRUE(vm_pids().empty());
}

TEST_F(FaultsTest, OldVersionsChangeTheCommandsAccepted) {
    set_scenario("version = 4.3.0\n");
    EXPECT_EQ(run({"--version"}).output, "4.3.0\n");
    ASSERT_EQ(run({"createvm", "--name", "velix_old", "--basefolder", slot_, "--register"}).status,
              0);
    // Version 4.3.0 refuses --portcount and takes --sataportcount for the same setting.
    RUN new_style = run({"storagectl", "velix_old", "--name", "Hard Disk Controller", "--add",
                         "sata", "--controller", "IntelAHCI", "--portcount", "3"});
    EXPECT_NE(new_style.output.find("(0x80070057)"), std::string::npos) << new_style.output;
    RUN old_style = run({"storagectl", "velix_old", "--name", "Hard Disk Controller", "--add",
                         "sata", "--controller", "IntelAHCI", "--sataportcount", "3"});
    EXPECT_EQ(old_style.status, 0) << old_style.output;
    EXPECT_EQ(
        run({"bandwidthctl", "velix_old", "add", "g", "--type", "network", "--limit", "1G"}).status,
        0);

    // The machine stays and only the version drops: a network bandwidth group accepted under 4.3.0
    // is now refused, while --nicspeed1 still works.
    set_scenario("version = 4.2.0\n");
    RUN groups =
        run({"bandwidthctl", "velix_old", "add", "h", "--type", "network", "--limit", "1G"});
    EXPECT_NE(groups.output.find("(0x"), std::string::npos) << groups.output;
    EXPECT_EQ(run({"modifyvm", "velix_old", "--nicspeed1", "0"}).status, 0);
}

TEST_F(FaultsTest, HostWithoutProcessorCountExtpackOrAdditions) {
    set_scenario(
        "no_processor_count = 1\nno_extpack = 1\nno_guest_additions = 1\n"
        "hostinfo_extra = WARNING: The vboxdrv kernel module is not loaded.\n");
    std::string host = run({"list", "hostinfo"}).output;
    EXPECT_EQ(host.find("Processor count:"), std::string::npos);
    EXPECT_NE(host.find("WARNING: The vboxdrv kernel module is not loaded."), std::string::npos);
    EXPECT_EQ(run({"list", "extpacks"}).output.find("VBoxVRDP"), std::string::npos);
    std::string props = run({"list", "systemproperties"}).output;
    size_t at = props.find("Default Guest Additions ISO:");
    ASSERT_NE(at, std::string::npos);
    // The label is 28 characters long, so the value runs from at + 28 to the end of the line. Its
    // leading spaces are cut off below; the path is still reported, but no file is there.
    std::string iso = props.substr(at + 28, props.find('\n', at) - at - 28);
    EXPECT_FALSE(file_exists(iso.substr(iso.find_first_not_of(' '))));
}

TEST_F(FaultsTest, WarningsBeforeTheVersionAndTheExtensionPacksOlderName) {
    set_scenario(
        "version = 7.1.4r165100\n"
        "version_warning = WARNING: The vboxdrv kernel module is not loaded.\n"
        "version_warning = Warning: program compiled against libxml 212 using older 209\n"
        "extpack_name = Oracle VM VirtualBox Extension Pack\n");
    // Comparing the whole output fixes the order: repeated version_warning lines come first, as
    // listed, and the version is the last line, where a caller must look for it.
    EXPECT_EQ(run({"--version"}).output,
              "WARNING: The vboxdrv kernel module is not loaded.\n"
              "Warning: program compiled against libxml 212 using older 209\n7.1.4r165100\n");
    std::string packs = run({"list", "extpacks"}).output;
    EXPECT_NE(packs.find("Oracle VM VirtualBox Extension Pack\n"), std::string::npos) << packs;
    // The other pack name changes only the title; VBoxVRDP, whose absence marks a missing pack in
    // the test above, is still listed.
    EXPECT_NE(packs.find("VBoxVRDP"), std::string::npos) << packs;
}

}  // namespace
}  // namespace standin_test
