// The failure classifiers over the VM log's end and a failing start's
// output, and the log dump (also after a tear-down that deleted the VM's
// logs).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tests/vm/vm_fixture.h"

namespace {

std::string registered(const std::string& state) {
    return "name=\"velix_vm\"\nVMState=\"" + state + "\"\n";
}

class DiagnosisTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        std::filesystem::create_directories("velix_vm/Logs");
        // An earlier run built the VM completely.
        write_file("vbox_build_complete", "velix_vm\n");
    }

    // A controller as the driver makes one, given the fixture's values and
    // aimed at velix_vm.
    std::unique_ptr<vboxmanage::VBOX_VM> fresh_vm() {
        auto v = std::make_unique<vboxmanage::VBOX_VM>(fake);
        v->configure(settings, job, init_data);
        v->adopt_named_vm();
        return v;
    }

    // Writes the VM log and lets `v` read its end, as a poll does.
    static void look_at_vm_log(vboxmanage::VBOX_VM& v, const std::string& text) {
        write_file("velix_vm/Logs/VBox.log", text);
        v.refresh_state(false);
    }

    // Brings `v` up with a start that fails, printing `output`.
    void fail_start(vboxmanage::VBOX_VM& v, const std::string& output) {
        fake.clear();
        fake.answer("showvminfo", registered("poweroff"));
        fake.answer("startvm", output);
        capture_log();
        EXPECT_NE(0, v.bring_up(false, [] { return false; }));
        log();
        EXPECT_TRUE(v.facts().start_refused);
    }
};

using CLASSIFIER = bool (*)(vboxmanage::VBOX_VM&);
const CLASSIFIER classifiers[] = {
    [](vboxmanage::VBOX_VM& v) { return v.log_shows_hwvirt_disabled(); },
    [](vboxmanage::VBOX_VM& v) { return v.log_shows_hwvirt_in_use(); },
    [](vboxmanage::VBOX_VM& v) { return v.log_shows_hwvirt_missing(); },
    [](vboxmanage::VBOX_VM& v) { return v.log_shows_host_out_of_memory(); },
    [](vboxmanage::VBOX_VM& v) { return v.log_shows_guest_out_of_memory(); },
    [](vboxmanage::VBOX_VM& v) { return v.log_shows_disk_full(); },
};
constexpr int CLASSIFIERS = sizeof classifiers / sizeof classifiers[0];

TEST_F(DiagnosisTest, EachClassifierKnowsItsStatusNames) {
    struct CASE {
        const char* text;
        int classifier;  // index into classifiers, -1 for none
    } cases[] = {
        {"VERR_VMX_MSR_LOCKED_OR_DISABLED", 0}, {"VERR_SVM_DISABLED", 0},
        {"VERR_VMX_MSR_VMXON_DISABLED", 0},     {"VERR_VMX_MSR_SMX_VMXON_DISABLED", 0},
        {"VERR_VMX_MSR_VMX_DISABLED", 0},       {"VERR_VMX_MSR_ALL_VMX_DISABLED", 0},
        {"VERR_VMX_MSR_LOCKING_FAILED", 0},     {"VERR_VMX_IN_VMX_ROOT_MODE", 1},
        {"VERR_SVM_IN_USE", 1},                 {"VERR_VMX_VMXON_FAILED", 1},
        {"Host API has not enabled SVME bit in EFER MSR. (VERR_SVM_HOST_SVME_NOT_ENABLED)", 1},
        {"VERR_VMX_NO_VMX", 2},                 {"VERR_SVM_NO_SVM", 2},
        {"VERR_EM_NO_MEMORY", 3},               {"VERR_NO_MEMORY", 3},
        {"Out of memory condition when allocating memory with low physical backing. (VERR_NO_LOW_MEMORY)", 3},
        {"EXIT_OUT_OF_MEMORY", 4},              {"verr_svm_in_use", -1},
        {"Failed to write the log file (VERR_DISK_FULL)", 5},
        {"code NS_ERROR_FILE_NO_DEVICE_SPACE (0x80520010)", 5},
        {"write: No space left on device", 5},
    };
    for (const CASE& c : cases) {
        std::unique_ptr<vboxmanage::VBOX_VM> v = fresh_vm();
        look_at_vm_log(*v, std::string("00:00:01.000 ERROR: ") + c.text + "\n00:00:02.000 end\n");
        for (int i = 0; i < CLASSIFIERS; ++i) {
            EXPECT_EQ(i == c.classifier, classifiers[i](*v)) << c.text << " classifier " << i;
        }
        // A failing start may print the cause only in its own output.
        fail_start(*v, std::string("VBoxManage: error: ") + c.text +
                           "\nVBoxManage: error: Details: code VBOX_E_IPRT_ERROR (0x80bb0005)\n");
        look_at_vm_log(*v, "00:00:01.000 no cause here\n");
        for (int i = 0; i < CLASSIFIERS; ++i) {
            EXPECT_EQ(i == c.classifier, classifiers[i](*v)) << c.text << " in the start output, classifier " << i;
        }
    }
}

// Real logs and start outputs of several releases (tests/vm/fixtures/vm-logs,
// their sources in NOTES.md there): the first line of each names the one
// classifier that must answer, or "none". A start output ("-startvm.txt")
// is what the failing start printed, a log the VM log a poll read.
TEST_F(DiagnosisTest, RealLogsOfSeveralReleasesAreClassified) {
    const std::map<std::string, int> names = {
        {"hwvirt_disabled", 0},    {"hwvirt_in_use", 1},       {"hwvirt_missing", 2},
        {"host_out_of_memory", 3}, {"guest_out_of_memory", 4}, {"disk_full", 5},
    };
    int samples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KELP_SOURCE_DIR "/tests/vm/fixtures/vm-logs")) {
        if (entry.path().extension() == ".md") continue;
        std::string text = read_file(entry.path().string());
        size_t end = text.find('\n');
        ASSERT_NE(end, std::string::npos) << entry.path();
        std::string expected = text.substr(0, end);
        ASSERT_TRUE(expected == "none" || names.count(expected)) << entry.path() << ": " << expected;
        int classifier = expected == "none" ? -1 : names.at(expected);
        std::unique_ptr<vboxmanage::VBOX_VM> v = fresh_vm();
        std::string body = text.substr(end + 1);
        std::string name = entry.path().filename().string();
        if (name.size() > 12 && name.compare(name.size() - 12, 12, "-startvm.txt") == 0) {
            fail_start(*v, body);
        } else {
            look_at_vm_log(*v, body);
        }
        for (int i = 0; i < CLASSIFIERS; ++i) {
            EXPECT_EQ(i == classifier, classifiers[i](*v)) << entry.path() << " classifier " << i;
        }
        ++samples;
    }
    EXPECT_GE(samples, 5);
}

// The service log is the host's: another task's entries stay out.
TEST_F(DiagnosisTest, DumpsTheFourLogsInOrder) {
    SAVED_ENV saved;
    std::filesystem::create_directory("home");
    setenv("VBOX_USER_HOME", (slot + "/home").c_str(), 1);
    vm.setup_environment();
    write_file("home/VBoxSVC.log",
               "service log %s\n00:00:01.000 SQW01 command: startvm velix_fedcba9876543210 --type headless\n");
    write_file("velix_vm/Logs/VBox.log", "vm log\n");
    write_file("vbox_trace.txt", "trace log\n");
    write_file("velix_vm/Logs/VBoxStartup.log", "startup log\n");
    testing::internal::CaptureStderr();
    vm.report_hypervisor_logs(true);
    EXPECT_EQ(
        "\n    Hypervisor System Log:\n\nservice log %s\n\n    VM Execution Log:\n\nvm log\n\n"
        "    VM Startup Log:\n\nstartup log\n\n    VM Trace Log:\n\ntrace log\n",
        testing::internal::GetCapturedStderr());
}

// Unregistering the VM deletes its folder, as VirtualBox does; waits take
// no time but move the runner's clock on.
class DELETING_RUNNER final : public COMMAND_RUNNER {
public:
    RUN_RESULT run(const COMMAND& command, std::string& output) override {
        output.clear();
        if (command.shown.find("unregistervm") != std::string::npos) std::filesystem::remove_all("velix_vm");
        return {};
    }
    void pause(double seconds) override { clock_ += seconds; }
    double now() override { return clock_; }

private:
    double clock_ = 0;
};

// A failed task's logs are dumped after its tear-down, which has deleted
// them: the dump shows them as they were just before.
TEST_F(DiagnosisTest, TheDumpAfterATearDownShowsTheLogsItRemoved) {
    write_file("velix_vm/Logs/VBox.log", "vm log\n");
    write_file("velix_vm/Logs/VBoxStartup.log", "startup log\n");
    DELETING_RUNNER runner;
    vboxmanage::VBOX_VM deleting{runner};
    deleting.configure(settings, job, init_data);
    deleting.adopt_named_vm();
    testing::internal::CaptureStderr();
    deleting.tear_down();
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(std::filesystem::exists("velix_vm"));
    testing::internal::CaptureStderr();
    deleting.report_hypervisor_logs(true);
    std::string dump = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, dump.find("VM Execution Log:\n\nvm log\n\n    VM Startup Log:\n\nstartup log\n"))
        << dump;
}

// The trace log exists on purpose: alone, without the other logs, it must not lead to any output.
TEST_F(DiagnosisTest, PrintsNothingWithoutLogsForAZeroExitStatus) {
    write_file("vbox_trace.txt", "trace log\n");
    testing::internal::CaptureStderr();
    vm.report_hypervisor_logs(false);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(DiagnosisTest, PrintsOnlyTheExitStatusOfAnEndedVmWithoutLogs) {
    write_file("vbox_trace.txt", "trace log\n");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(3);
    // Wait until the child has ended, leaving its status to be collected.
    siginfo_t info = {};
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT));
    // The child is the VM process that the start found in the VM log.
    write_file("velix_vm/Logs/VBox.log", "00:00:00.602203 Process ID: " + std::to_string(child) + "\n");
    fake.answer("showvminfo", registered("poweroff"));
    capture_log();
    EXPECT_EQ(0, vm.bring_up(false, [] { return false; }));
    log();
    ASSERT_EQ(child, vm.facts().vm_pid);
    testing::internal::CaptureStderr();
    vm.report_hypervisor_logs(false);
    EXPECT_EQ("\n    VM Exit Code: 768 (0x300)\n\n", testing::internal::GetCapturedStderr());
}

}  // namespace
