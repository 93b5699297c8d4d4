// Every way a run of kelpvisor ends, one case per exit: how the case brings
// the exit about (job file, guest script, hypervisor faults, client
// requests) and what is left afterwards: the client's record of the run,
// the marker file, the log, the VBoxManage commands that were run and the
// VM itself. Exits that come only after minutes of waiting are in
// exit_rows_slow_test.cpp.
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/exit_log_keeper.h"

namespace e2e {
namespace {

// A finish, a temporary exit, or a plain exit status without a marker file.
enum class END { finish, temporary, plain };

// The task's VM after the run: never created, removed again, or left
// registered for the next run.
enum class VM_AFTER { none, removed, registered };

struct FILE_EXPECTATION {
    const char* name;     // in the slot directory
    const char* content;  // exact content; "" any content; null: absent
};

// One case of the table, built from exit_case(name) by the named calls
// below, each of which sets what differs from the default.
struct EXIT_CASE {
    const char* name = nullptr;
    // Bringing the exit about.
    std::string job;                   // vbox_job.xml; empty: no job file
    const char* guest = nullptr;       // guest script
    const char* scenario = "";         // stand-in scenario lines
    const char* checkpoint = nullptr;  // vbox_checkpoint.xml, or null
    bool foreign_vm = false;           // the task's VM is already registered and running
    std::vector<std::string> options;  // client options
    std::vector<STEP> steps;
    // Outcome.
    END end = END::finish;
    const char* marker = nullptr;  // exact content of the end's marker file
    int exit_status = 0;           // of the kelpvisor process
    std::vector<const char*> logged;  // in stderr.txt, in this order
    std::vector<const char*> not_logged;
    std::vector<const char*> replay;  // in vbox_replay.txt, in this order
    std::vector<const char*> not_replayed;
    VM_AFTER vm = VM_AFTER::none;
    const char* vm_state = nullptr;  // VMState of a registered VM
    std::vector<FILE_EXPECTATION> files;

    EXIT_CASE& with_job(const std::string& text) { job = text; return *this; }
    EXIT_CASE& without_job_file() { job.clear(); return *this; }
    EXIT_CASE& with_guest(const char* script) { guest = script; return *this; }
    EXIT_CASE& with_scenario(const char* lines) { scenario = lines; return *this; }
    EXIT_CASE& with_checkpoint(const char* xml) { checkpoint = xml; return *this; }
    EXIT_CASE& with_foreign_vm() { foreign_vm = true; return *this; }
    EXIT_CASE& with_options(std::vector<std::string> given) { options = std::move(given); return *this; }
    // What the test does while the task runs, in order.
    EXIT_CASE& with_steps(std::vector<STEP> given) { steps = std::move(given); return *this; }

    // The end: a finish with its marker and the process's exit status, a
    // temporary exit (exit status 0) with its marker, or an exit status
    // without a marker.
    EXIT_CASE& finishes(const char* expected_marker, int status) { return ends(END::finish, expected_marker, status); }
    EXIT_CASE& exits_temporarily(const char* expected_marker) { return ends(END::temporary, expected_marker, 0); }
    EXIT_CASE& exits_plainly(int status) { return ends(END::plain, nullptr, status); }
    EXIT_CASE& logs(std::vector<const char*> texts) { logged = std::move(texts); return *this; }
    EXIT_CASE& never_logs(std::vector<const char*> texts) { not_logged = std::move(texts); return *this; }
    EXIT_CASE& replays(std::vector<const char*> texts) { replay = std::move(texts); return *this; }
    EXIT_CASE& never_replays(std::vector<const char*> texts) { not_replayed = std::move(texts); return *this; }
    // The VM after the run: removed, or registered in this state; by
    // default it was never created.
    EXIT_CASE& removes_vm() { vm = VM_AFTER::removed; return *this; }
    EXIT_CASE& keeps_vm(const char* state) { vm = VM_AFTER::registered; vm_state = state; return *this; }
    EXIT_CASE& leaves_files(std::vector<FILE_EXPECTATION> expected) { files = std::move(expected); return *this; }

private:
    EXIT_CASE& ends(END kind, const char* expected_marker, int status) {
        end = kind;
        marker = expected_marker;
        exit_status = status;
        return *this;
    }
};

// Names the case in test listings.
void PrintTo(const EXIT_CASE& c, std::ostream* os) {
    *os << c.name;
}

std::string job(const std::string& extra = "") {
    return "<vbox_job>\n" + basic_job() + extra + "</vbox_job>\n";
}

// A guest that keeps its heartbeat going and runs until it is stopped.
constexpr const char* guest_runs = "heartbeat hb 1\ncpu 10\n";

constexpr const char* one_day = "86400\n";
constexpr const char* unmanageable = "86400\nVM job unmanageable, restarting later.\n";
constexpr const char* cleanup = "86400\nVM environment needed to be cleaned up.\n";
constexpr const char* hypervisor_dump = "Hypervisor System Log:";
constexpr const char* teardown = "Deregistering VM.";
// The dump after a tear-down still shows the VM's logs, which the tear-down
// deleted.
constexpr const char* dumped_vm_log = "Process ID: ";
constexpr const char* dumped_startup_log = "starting for machine";

const FILE_EXPECTATION checkpoint_written = {"vbox_checkpoint.xml", ""};

// A checkpoint of an earlier run with CPU time: the start restores the
// VM's snapshot first.
constexpr const char* with_cpu_time =
    "<vbox_checkpoint>\n<elapsed_time>30</elapsed_time>\n<cpu_time>20</cpu_time>\n</vbox_checkpoint>\n";
constexpr const char* start_failed_kept = "86400\nVM failed to start; trying again later.\n";

// A case of the basic job with a guest that keeps its heartbeat and runs
// until it is stopped, no stand-in scenario, checkpoint, client options or
// steps; its calls add what differs and what the run must leave.
EXIT_CASE exit_case(const char* name) {
    EXIT_CASE c;
    c.name = name;
    c.job = job();
    c.guest = guest_runs;
    return c;
}

const std::vector<EXIT_CASE> cases = {
    // Start-up checks.
    exit_case("Row01HypervisorNotDetected")
        .with_scenario("fail = 6 --version 0x80004005\n")
        .exits_temporarily("86400\nDetection of VM Hypervisor failed.\n")
        .logs({"Could not detect VM Hypervisor. Rescheduling execution for a later date.", hypervisor_dump}),
    // An error reply far longer than the runner keeps: its result code,
    // printed last, is still seen.
    exit_case("Row01HypervisorNotDetectedByALongReply")
        .with_scenario("fail = 6 --version 0x80004005\nerror_padding = 5000000\n")
        .exits_temporarily("86400\nDetection of VM Hypervisor failed.\n")
        .logs({"Error in version check for VM: -2147467259",
               "Could not detect VM Hypervisor. Rescheduling execution for a later date."}),
    exit_case("Row02SandboxWithVisibleWindow")
        .with_options({"--using-sandbox", "1", "--vbox-window", "1"})
        .exits_temporarily("86400\nIncompatible configuration detected.\n")
        .logs({"Detected: Sandbox Configuration Enabled", "Detected: Headless Mode Disabled",
               "Invalid configuration detected.",
               "NOTE: VELIX cannot be installed as a service and run VirtualBox in headfull mode at the same time."}),
    exit_case("Row03IncompatibleVersion")
        .with_scenario("version = 4.3.0\n")
        .exits_temporarily("86400\nIncompatible version of VirtualBox detected; please upgrade.\nnotice\n")
        .logs({"Detected: VirtualBox VboxManage Interface (Version: 4.3.0)",
               "Incompatible version of VirtualBox detected. Please upgrade to a later version."}),
    exit_case("Row04KernelModulesMissing")
        .with_scenario("hostinfo_extra = WARNING: The vboxdrv kernel module is not loaded.\n")
        .exits_temporarily("86400\nPlease update/recompile VirtualBox kernel drivers.\n")
        .logs({"WARNING: The VirtualBox kernel modules are not loaded.",
               "WARNING: Please update/recompile VirtualBox kernel drivers.",
               "Could not communicate with VM Hypervisor. Rescheduling execution for a later date."}),
    exit_case("Row04HostInfoWithoutProcessors")
        .with_scenario("no_processor_count = 1\n")
        .exits_temporarily("86400\nCommunication with VM Hypervisor failed.\n")
        .logs({"WARNING: Communication with VM Hypervisor failed.",
               "Could not communicate with VM Hypervisor. Rescheduling execution for a later date."}),
    exit_case("Row05JobFileMissing")
        .without_job_file()
        .finishes("-108\n", 148)
        .logs({"ERROR: Cannot parse job file: -108"}),
    exit_case("Row05JobFileMalformed")
        .with_job("<vbox_job>\n<os_name>Linux26_64</os_name>\n")
        .finishes("-112\n", 144)
        .logs({"ERROR: Cannot parse job file: -112"}),

    // VM start-up.
    exit_case("Row06JobAlreadyOver")
        .with_job(job("<job_duration>3600</job_duration>\n"))
        .with_checkpoint(
            "<vbox_checkpoint>\n<elapsed_time>3601</elapsed_time>\n<cpu_time>20</cpu_time>\n</vbox_checkpoint>\n")
        .exits_plainly(197)
        .never_logs({"velix_finish"}),
    // The client asks to quit while the VM is being built (createvm is slow).
    exit_case("Row07QuitDuringBringUp")
        .with_scenario("hang = 1 createvm\nhang_seconds = 5\n")
        .with_steps({{DO::send, "quit"}})
        .exits_temporarily(cleanup)
        .logs({"VELIX will be notified that it needs to clean up the environment."})
        .replays({" createvm "})
        .never_replays({" startvm "})
        .keeps_vm("poweroff"),
    // The VM is running before kelpvisor starts and refuses to power off.
    exit_case("Row07VmAlreadyRunning")
        .with_scenario("fail = 1 poweroff 0x80004005\n")
        .with_foreign_vm()
        .exits_temporarily(cleanup)
        .logs({"VM did not power off when requested.", "NOTE: VM was already running."})
        .replays({" poweroff"})
        .never_replays({" createvm ", " startvm "})
        .keeps_vm("running"),
    exit_case("Row07SessionLocked")
        .with_scenario("fail = 6 startvm 0x80BB0007\n")
        .exits_temporarily(cleanup)
        .logs({"Another VirtualBox management application has locked the session for",
               "NOTE: VM session lock error encountered."})
        .replays({" startvm ", " startvm ", " startvm ", " startvm ", " startvm ", " startvm "})
        .keeps_vm("poweroff"),
    // A 64-bit guest on a host without hardware virtualisation.
    exit_case("Row08AccelerationImpossible")
        .with_options({"--p-features", "sse2"})
        .exits_temporarily("86400\nPlease upgrade VELIX to the latest version.\n")
        .logs({"ERROR: Invalid configuration.  "
               "VM type requires acceleration but the current configuration cannot support it."})
        .replays({" createvm "})
        .never_replays({" startvm "})
        .keeps_vm("poweroff"),
    // The service dies while the checkpoint's snapshot is restored.
    exit_case("Row09ServiceCrashed")
        .with_scenario("fail = 1 restorecurrent RPC_S_SERVER_UNAVAILABLE\n")
        .with_checkpoint(with_cpu_time)
        .finishes("-148\n", 108)
        .logs({"VboxSvc crashed while attempting to restore the current snapshot."})
        .never_logs({teardown})
        .replays({" restorecurrent"})
        .never_replays({" startvm ", " unregistervm "})
        .keeps_vm("poweroff")
        .leaves_files({checkpoint_written}),
    // A start that fails every one of its four tries, of a task without a
    // checkpoint.
    exit_case("Row10StartFailed")
        .with_scenario("fail = 4 startvm 0x80004005\n")
        .finishes("-2147467259\n", 5)
        .logs({"Error in start VM for VM: -2147467259",
               "The VM's start failed (-2147467259); trying again in 3 seconds.", "VM failed to start.", teardown,
               hypervisor_dump})
        .replays({" startvm ", " startvm ", " startvm ", " startvm "})
        .removes_vm()
        .leaves_files({checkpoint_written}),
    // The same of a task with a checkpoint: the VM and its disk are kept.
    exit_case("Row10StartFailedKeptWithItsCheckpoint")
        .with_scenario("fail = 4 startvm 0x80004005\n")
        .with_checkpoint(with_cpu_time)
        .exits_temporarily(start_failed_kept)
        .logs({"The VM's start failed (-2147467259); trying again in 3 seconds.", "VM failed to start.",
               "ERROR: The VM could not be started (-2147467259); "
               "it is kept, with its snapshot and disk, for a later try."})
        .never_logs({teardown, "VboxSvc crashed"})
        .replays({" startvm ", " startvm ", " startvm ", " startvm "})
        .never_replays({" unregistervm ", " closemedium "})
        .keeps_vm("poweroff")
        .leaves_files({{"vm_image.vdi", ""}}),
    // VirtualBox's service gone at every try of the start: kept as well.
    exit_case("Row10ServiceGoneAtTheStart")
        .with_scenario("fail = 4 startvm RPC_S_SERVER_UNAVAILABLE\n")
        .exits_temporarily(start_failed_kept)
        .logs({"VM failed to start.",
               "ERROR: The VM could not be started (-2147023174); "
               "it is kept, with its snapshot and disk, for a later try."})
        .never_logs({teardown, "VboxSvc crashed"})
        .replays({" startvm ", " startvm ", " startvm ", " startvm "})
        .never_replays({" unregistervm ", " closemedium "})
        .keeps_vm("poweroff")
        .leaves_files({{"vm_image.vdi", ""}}),
    // The start itself fails and gives the cause only in its output.
    // VirtualBox cannot write the VM's files on a full disk: the VM and its
    // disk are kept for a try in an hour, and the reason says why.
    exit_case("Row30DiskFullAtStart")
        .with_scenario("startvm_error = Failed to create the log file of the VM (VERR_DISK_FULL)\n")
        .exits_temporarily("3600\nDisk full: no space left for the task's files.\nnotice\n")
        .logs({"VM failed to start.", "NOTE: The disk that holds the task's slot directory is full"})
        .never_logs({teardown, hypervisor_dump})
        .replays({" startvm "})
        .never_replays({" unregistervm "})
        .keeps_vm("poweroff"),
    exit_case("Row10StartRefusedByAnotherHypervisor")
        .with_scenario(
            "startvm_error = VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE).\n"
            "startvm_error = VirtualBox can't operate in VMX root mode. Please disable the KVM kernel extension, "
            "recompile your kernel and reboot (VERR_VMX_IN_VMX_ROOT_MODE)\n")
        .exits_temporarily("86400\nForign VM Hypervisor locked hardware acceleration features.\n")
        .logs({"VM failed to start.",
               "NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware acceleration"})
        .never_logs({teardown, hypervisor_dump})
        .replays({" startvm "})
        .never_replays({" unregistervm "})
        .keeps_vm("poweroff"),
    // VirtualBox 7.2.10 and later with the host's KVM module loaded on an
    // AMD processor: the same conflict, and the disk is kept.
    exit_case("Row10StartRefusedByKvmOnAmd")
        .with_scenario(
            "version = 7.2.10r172351\n"
            "startvm_error = Host API has not enabled SVME bit in EFER MSR. (VERR_SVM_HOST_SVME_NOT_ENABLED)\n")
        .exits_temporarily("86400\nForign VM Hypervisor locked hardware acceleration features.\n")
        .logs({"VM failed to start.",
               "NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware acceleration"})
        .never_logs({teardown, hypervisor_dump})
        .replays({" startvm "})
        .never_replays({" unregistervm ", " closemedium "})
        .keeps_vm("poweroff")
        .leaves_files({{"vm_image.vdi", ""}}),
    exit_case("Row10StartRefusedForHostMemory")
        .with_scenario("startvm_error = Out of memory condition when allocating memory with low physical backing. "
                       "(VERR_NO_LOW_MEMORY)\n")
        .exits_temporarily("86400\nVM Hypervisor was unable to allocate enough memory to start VM.\n")
        .logs({"VM failed to start.",
               "NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual machine."})
        .never_logs({teardown, hypervisor_dump})
        .replays({" startvm "})
        .never_replays({" unregistervm "})
        .keeps_vm("poweroff"),
    // Every state query takes 8 s: the wait for the VM reads its state about
    // 9 s after the start and sees it running, the check after the wait
    // reads it about 17 s after the start and sees it off (the guest powers
    // off at 14 s).
    exit_case("Row16NotOnlineWithoutCause")
        .with_guest("at 14 poweroff\n")
        .with_scenario("hang = 4 showvminfo\nhang_seconds = 8\n")
        .finishes("-148\n", 108)
        .logs({"Successfully started VM.", teardown})
        .never_logs({"NOTE: VM failed to enter an online state", hypervisor_dump, "Preference change detected"})
        .replays({" startvm ", " unregistervm "})
        .removes_vm()
        .leaves_files({checkpoint_written}),

    // Monitoring loop.
    exit_case("Row17VirtualBoxUnreachable")
        .with_steps({{DO::wait_loop, nullptr}, {DO::scenario, "fail = 1 showvminfo 0x80004005\n"}})
        .exits_temporarily(unmanageable)
        .logs({"ERROR: Kelpvisor lost communication with VirtualBox, rescheduling task for a later time.",
               "Powering off VM."})
        .replays({" poweroff"})
        .keeps_vm("poweroff"),
    exit_case("Row18Quit")
        .with_steps({{DO::wait_loop, nullptr}, {DO::send, "quit"}})
        .exits_temporarily(one_day)
        .logs({"Powering off VM."})
        .never_logs({teardown})
        .replays({" poweroff"})
        .never_replays({" savestate"})
        .keeps_vm("poweroff"),
    exit_case("Row18ClientGone")
        .with_steps({{DO::wait_loop, nullptr}, {DO::send, "heartbeat_off"}})
        .exits_temporarily(one_day)
        .logs({"Powering off VM."})
        .never_logs({teardown})
        .replays({" poweroff"})
        .keeps_vm("poweroff"),
    exit_case("Row19Abort")
        .with_steps({{DO::wait_loop, nullptr}, {DO::send, "abort"}})
        .finishes("194\n", 194)
        .logs({teardown, hypervisor_dump, "VM Execution Log:", dumped_vm_log, "VM Startup Log:", dumped_startup_log})
        .replays({" unregistervm "})
        .removes_vm(),
    exit_case("Row21CompletionWithNotice")
        .with_guest("heartbeat hb 1\nat 3 file done 3\\n1\\nAll done\n")
        .finishes("3\nAll done\nnotice\n", 3)
        .logs({"VM Completion File Detected.", "VM Completion Message: All done.", teardown})
        .replays({" unregistervm "})
        .removes_vm(),
    exit_case("Row21CompletionStatusOnly")
        .with_guest("heartbeat hb 1\nat 3 file done 1\\n0\\n\n")
        .finishes("1\n", 1)
        .logs({"VM Completion File Detected.", teardown})
        .never_logs({"VM Completion Message"})
        .replays({" unregistervm "})
        .removes_vm(),
    exit_case("Row22TemporaryExitWithNotice")
        .with_guest("heartbeat hb 1\nat 3 file later 600\\n1\\nDisk full\n")
        .exits_temporarily("600\nDisk full\nnotice\n")
        .logs({"VM Temporary Exit File Detected.", "VM Temporary Exit Message: Disk full.",
               "Creating new snapshot for VM.", "Checkpoint completed.", "Powering off VM."})
        .never_logs({teardown})
        .replays({" take velix_", " poweroff"})
        .keeps_vm("poweroff")
        .leaves_files({{"shared/later", nullptr}, checkpoint_written}),
    // Without the notice flag the message is logged but not passed on.
    exit_case("Row22TemporaryExitWithoutNotice")
        .with_guest("heartbeat hb 1\nat 3 file later 600\\n0\\nlater please\n")
        .exits_temporarily("600\n")
        .logs({"VM Temporary Exit File Detected.", "VM Temporary Exit Message: later please."})
        .never_logs({teardown})
        .replays({" take velix_", " poweroff"})
        .keeps_vm("poweroff")
        .leaves_files({{"shared/later", nullptr}}),
    exit_case("Row23HostOutOfMemory")
        .with_guest("heartbeat hb 1\nat 3 lograw VERR_NO_MEMORY\nat 4 poweroff\n")
        .exits_temporarily("86400\nVM Hypervisor was unable to allocate enough memory.\n")
        .logs({"NOTE: VirtualBox has failed to allocate enough memory to continue.",
               "  This might be a temporary problem and so this job will be rescheduled for another time."})
        .never_logs({teardown})
        .never_replays({" unregistervm "})
        .keeps_vm("poweroff"),
    // An aborted VM has no process left to power off.
    exit_case("Row24Crash")
        .with_guest("heartbeat hb 1\nat 3 crash\n")
        .finishes("194\n", 194)
        .logs({teardown, "VM Premature Shutdown Detected.", hypervisor_dump, "VM Execution Log:", dumped_vm_log,
               "VM Startup Log:", dumped_startup_log})
        .never_logs({"Error in poweroff VM"})
        .replays({" unregistervm "})
        .never_replays({" poweroff"})
        .removes_vm(),
    // A fatal guest error leaves the VM off line but holding its session:
    // the tear-down powers it off before removing it.
    exit_case("Row24GuestFatalError")
        .with_guest("heartbeat hb 1\nat 3 guru\n")
        .finishes("194\n", 194)
        .logs({teardown, "VM Premature Shutdown Detected.", hypervisor_dump})
        .replays({" poweroff", " unregistervm "})
        .removes_vm(),
    exit_case("Row24ShutdownBeforeDuration")
        .with_job(job("<job_duration>3600</job_duration>\n"))
        .with_guest("heartbeat hb 1\nat 3 poweroff\n")
        .finishes("194\n", 194)
        .logs({teardown, "VM Premature Shutdown Detected.", hypervisor_dump})
        .replays({" unregistervm "})
        .removes_vm(),
    exit_case("Row25GuestShutDown")
        .with_guest("heartbeat hb 1\nat 3 poweroff\n")
        .finishes("0\n", 0)
        .logs({teardown, "Virtual machine exited.",
               "WARNING: Virtual machine exited without the completion trigger file 'done' in shared/."})
        .never_logs({"VM Premature Shutdown Detected.", hypervisor_dump})
        .replays({" unregistervm "})
        .removes_vm(),
    exit_case("Row26GuestOutOfMemory")
        .with_guest("heartbeat hb 1\nat 3 lograw EXIT_OUT_OF_MEMORY\n")
        .finishes("205\n", 205)
        .logs({"ERROR: VM reports there is not enough memory to finish the task.", hypervisor_dump, "Powering off VM."})
        .never_logs({teardown})
        .replays({" poweroff"})
        .never_replays({" unregistervm "})
        .keeps_vm("poweroff"),
    exit_case("Row27PauseRefused")
        .with_scenario("fail = 6 pause 0x80BB0007\n")
        .with_steps({{DO::wait_loop, nullptr}, {DO::send, "suspend"}})
        .exits_temporarily(unmanageable)
        .logs({"ERROR: VM task failed to pause, rescheduling task for a later time.", "Powering off VM."})
        .never_logs({teardown})
        .replays({" pause", " poweroff"})
        .keeps_vm("poweroff"),
    exit_case("Row27ResumeRefused")
        .with_scenario("fail = 6 resume 0x80BB0007\n")
        .with_steps({{DO::wait_loop, nullptr}, {DO::send, "suspend"}, {DO::wait_paused, nullptr}, {DO::send, "resume"}})
        .exits_temporarily(unmanageable)
        .logs({"ERROR: VM task failed to resume, rescheduling task for a later time.", "Powering off VM."})
        .never_logs({teardown})
        .replays({" pause", " resume", " poweroff"})
        .keeps_vm("poweroff"),
    // The first checkpoint comes after the interval (1 s) and the random
    // offset, which the fixture's fixed image time keeps short.
    exit_case("Row28SnapshotFailed")
        .with_job(job("<minimum_checkpoint_interval>1</minimum_checkpoint_interval>\n"))
        .with_scenario("fail = 6 take velix_ 0x80004005\n")
        .with_options({"--checkpoint-period", "1"})
        .exits_temporarily(unmanageable)
        .logs({"Creating new snapshot for VM.",
               "ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (-2147467259)",
               "Powering off VM."})
        .never_logs({teardown})
        .replays({" take velix_", " poweroff"})
        .keeps_vm("poweroff"),
    exit_case("Row29JobDurationReached")
        .with_job(job("<job_duration>5</job_duration>\n<enable_qmol_dataformat/>\n"))
        .finishes("0\n", 0)
        .logs({teardown})
        .never_logs({"VM Premature Shutdown Detected."})
        .replays({" unregistervm "})
        .removes_vm()
        .leaves_files({{"output", "Work Unit completed!\n"}}),
    // A damaged checkpoint's time that is no number counts as 0: the job
    // still ends by its duration.
    exit_case("Row29JobDurationReachedAfterADamagedCheckpoint")
        .with_job(job("<job_duration>5</job_duration>\n"))
        .with_checkpoint("<vbox_checkpoint>\n<elapsed_time>nan</elapsed_time>\n</vbox_checkpoint>\n")
        .finishes("0\n", 0)
        .logs({"VBOX_CHECKPOINT::parse(): damaged elapsed_time (nan), taken as 0", teardown})
        .replays({" unregistervm "})
        .removes_vm(),

};

class ExitRowsTest : public KelpvisorE2eTest, public ::testing::WithParamInterface<EXIT_CASE> {
protected:
    // Registers and starts the task's VM as another program would have.
    void start_foreign_vm() {
        std::string vm = vm_name();
        std::string out = vbox("createvm --name " + vm + " --basefolder '" + slot_ +
                               "' --ostype Linux26_64 --register");
        ASSERT_EQ(out.find("(0x"), std::string::npos) << out;
        out = vbox("startvm " + vm + " --type headless");
        ASSERT_EQ(out.find("(0x"), std::string::npos) << out;
        ASSERT_TRUE(wait_until([&] { return vm_info("VMState") == "running"; }, event_limit));
    }

    void check_end(const EXIT_CASE& c) {
        std::vector<RECORD> ends = events(is_event("run_end"));
        ASSERT_EQ(ends.size(), 1u) << diagnostics();
        const char* outcome = c.end == END::finish ? "finished" : c.end == END::temporary ? "temporary_exit" : "exited";
        EXPECT_EQ(field(ends[0], "outcome"), outcome);
        EXPECT_EQ(field(ends[0], "exit_status"), std::to_string(c.exit_status));
        const char* marker = c.end == END::finish ? "velix_finish_called" : "velix_temporary_exit";
        const char* other = c.end == END::finish ? "velix_temporary_exit" : "velix_finish_called";
        if (c.end == END::plain) {
            EXPECT_FALSE(slot_has(marker));
        } else {
            EXPECT_EQ(slot_file(marker), c.marker);
        }
        EXPECT_FALSE(slot_has(other));
    }

    void check_vm(const EXIT_CASE& c, const std::string& replay) {
        switch (c.vm) {
        case VM_AFTER::none:
            EXPECT_EQ(replay.find(" createvm "), std::string::npos) << replay;
            EXPECT_FALSE(vm_registered());
            break;
        case VM_AFTER::removed:
            expect_vm_removed();
            break;
        case VM_AFTER::registered:
            expect_vm_registered(c.vm_state);
            break;
        }
    }
};

TEST_P(ExitRowsTest, EndsAsTheExitTableSays) {
    const EXIT_CASE& c = GetParam();
    if (!c.job.empty()) {
        ASSERT_TRUE(write_file(slot_ + "/vbox_job.xml", c.job));
    }
    write_guest(c.guest);
    set_scenario(c.scenario);
    if (c.checkpoint) {
        ASSERT_TRUE(write_file(slot_ + "/vbox_checkpoint.xml", c.checkpoint));
    }
    if (c.foreign_vm) start_foreign_vm();

    std::vector<std::string> options = {"--checkpoint-period", "600", "--max-restarts", "0"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    start(options);
    for (const STEP& step : c.steps) run_step(step);
    int client_status = wait_exit();
    ASSERT_NE(client_status, -1) << "the session did not end\n" << diagnostics();
    EXPECT_EQ(client_status, c.end == END::finish && c.exit_status == 0 ? 0 : 1);

    check_end(c);
    std::string log = slot_file("stderr.txt");
    std::string replay = slot_file("vbox_replay.txt");
    expect_in_order(log, c.logged, "stderr.txt");
    for (const char* text : c.not_logged) EXPECT_EQ(log.find(text), std::string::npos) << text;
    expect_in_order(replay, c.replay, "vbox_replay.txt");
    for (const char* text : c.not_replayed) EXPECT_EQ(replay.find(text), std::string::npos) << text;
    check_vm(c, replay);
    for (const FILE_EXPECTATION& file : c.files) {
        if (!file.content) {
            EXPECT_FALSE(slot_has(file.name)) << file.name;
        } else if (*file.content) {
            EXPECT_EQ(slot_file(file.name), file.content) << file.name;
        } else {
            EXPECT_TRUE(slot_has(file.name)) << file.name;
        }
    }
    if (HasFailure()) ADD_FAILURE() << diagnostics();
    const char* end = c.end == END::finish ? "finish" : c.end == END::temporary ? "temporary" : "plain";
    keep_exit_log(c.name, end, c.exit_status, c.marker ? c.marker : "", slot_, HasFailure());
}

INSTANTIATE_TEST_SUITE_P(Rows, ExitRowsTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<EXIT_CASE>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
