// Runs the stand-in tool as a separate program with a fresh home directory
// per test, the way the VM controller runs it: arguments after "-q", the
// standard output and error read together until the tool closes them.
// Every VM process a test leaves behind is killed in TearDown.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/child_process.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wait.h"

namespace standin_test {

struct RUN {
    int status = -1;
    std::string output;
};

class StandinTest : public ::testing::Test {
protected:
    TempDir scratch_{"vbox_standin_test"};
    const std::string dir_ = scratch_.path();
    const std::string home_ = dir_ + "/home";
    const std::string slot_ = dir_ + "/slot";
    std::string scenario_path_;
    // The host port of the machine's forwarding rule: a real guest's
    // emulator binds it, so such a test picks a free one.
    int forwarded_port_ = 8080;

    void SetUp() override {
        ASSERT_FALSE(dir_.empty());
        mkdir(slot_.c_str(), 0755);
        mkdir((slot_ + "/shared").c_str(), 0755);
    }

    // VM processes are killed before the directory goes with the fixture.
    void TearDown() override {
        for (int pid : vm_pids()) kill(pid, SIGKILL);
        for (int pid : vm_pids()) wait_until([pid] { return !process_running(pid); }, 30);
    }

    static std::string tool() { return KELP_BIN_DIR "/vbox-standin/VBoxManage"; }

    void set_scenario(const std::string& text) {
        scenario_path_ = dir_ + "/scenario.txt";
        write_file(scenario_path_, text);
    }

    // Runs the tool with "-q" and `args`; output is stdout and stderr
    // together, read until the tool and everything it started close them.
    RUN run(const std::vector<std::string>& args, const std::string& home = "") {
        RUN result;
        // Everything the child needs is built before fork: tests run the
        // tool from several threads at once.
        std::vector<std::string> words = {tool(), "-q"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> env = {"VBOX_USER_HOME=" + (home.empty() ? home_ : home)};
        if (!scenario_path_.empty()) env.push_back("KELP_VBOX_SCENARIO=" + scenario_path_);
        for (char** e = environ; *e; ++e) {
            if (strncmp(*e, "VBOX_USER_HOME=", 15) != 0 &&
                strncmp(*e, "KELP_VBOX_SCENARIO=", 19) != 0)
                env.push_back(*e);
        }
        std::vector<char*> argv, envp;
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return result;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(fds[1]);
        double deadline = monotonic_seconds() + 120;
        char buffer[4096];
        while (monotonic_seconds() < deadline) {
            struct pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) continue;
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            result.output.append(buffer, static_cast<size_t>(n));
        }
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    // The value of `key="..."` in machine-readable showvminfo output.
    std::string vm_info(const std::string& vm, const std::string& key) {
        std::string out = run({"showvminfo", vm, "--machinereadable"}).output;
        std::string label = "\n" + key + "=\"";
        size_t at = ("\n" + out).find(label);
        if (at == std::string::npos) return "";
        size_t start = at + label.size() - 1;
        return out.substr(start, out.find('"', start) - start);
    }
    std::string state_of(const std::string& vm) { return vm_info(vm, "VMState"); }
    double guest_clock(const std::string& vm) { return atof(vm_info(vm, "guestclock").c_str()); }

    bool wait_for_state(const std::string& vm, const std::string& state, double limit = 60) {
        return wait_until([&] { return state_of(vm) == state; }, limit);
    }

    std::string vm_log(const std::string& vm) {
        return read_file(slot_ + "/" + vm + "/Logs/VBox.log");
    }

    // The "Process ID: " of the VM log, 0 when absent.
    int logged_pid(const std::string& vm) {
        std::string log = vm_log(vm);
        size_t at = log.find("Process ID: ");
        return at == std::string::npos ? 0 : atoi(log.c_str() + at + 12);
    }

    std::vector<int> vm_pids() {
        std::vector<int> pids;
        std::string run_dir = home_ + "/standin/run";
        if (DIR* dir = opendir(run_dir.c_str())) {
            while (struct dirent* e = readdir(dir)) {
                std::string status = read_file(run_dir + "/" + e->d_name + "/status");
                size_t at = status.find("pid=");
                if (at != std::string::npos && atoi(status.c_str() + at + 4) > 0)
                    pids.push_back(atoi(status.c_str() + at + 4));
            }
            closedir(dir);
        }
        return pids;
    }

    // Creates and configures a machine with the controller's command lines:
    // SATA disk holding `script` (the guest script), shared folder "shared".
    void build_vm(const std::string& vm, const std::string& script) {
        std::string image = slot_ + "/" + vm + ".vdi";
        write_file(image, "#guest-script\n" + script);
        const std::vector<std::vector<std::string>> steps = {
            {"createvm", "--name", vm, "--basefolder", slot_, "--ostype", "Linux26_64",
             "--register"},
            {"modifyvm", vm, "--description", "result_1"},
            {"modifyvm", vm, "--memory", "256"},
            {"modifyvm", vm, "--cpus", "1"},
            {"modifyvm", vm, "--acpi", "on", "--ioapic", "on"},
            {"modifyvm", vm, "--nic1", "nat", "--natdnsproxy1", "on", "--cableconnected1", "off"},
            {"modifyvm", vm, "--cableconnected1", "on"},
            {"modifyvm", vm, "--usb", "off"},
            {"modifyvm", vm, "--uart1", "off", "--uart2", "off"},
            {"modifyvm", vm, "--audio", "none"},
            {"modifyvm", vm, "--clipboard", "disabled"},
            {"modifyvm", vm, "--draganddrop", "disabled"},
            {"storagectl", vm, "--name", "Hard Disk Controller", "--add", "sata", "--controller",
             "IntelAHCI", "--hostiocache", "off", "--portcount", "3"},
            {"storageattach", vm, "--storagectl", "Hard Disk Controller", "--port", "0", "--device",
             "0", "--type", "hdd", "--setuuid", "", "--medium", image},
            {"bandwidthctl", vm, "add", vm + "_net", "--type", "network", "--limit", "1024G"},
            {"modifyvm", vm, "--natpf1", ",tcp,127.0.0.1," + std::to_string(forwarded_port_) + ",,80"},
            {"sharedfolder", "add", vm, "--name", "shared", "--hostpath", slot_ + "/shared"},
        };
        for (const auto& step : steps) {
            RUN r = run(step);
            ASSERT_EQ(r.output.find("(0x"), std::string::npos) << step[0] << ": " << r.output;
            ASSERT_EQ(r.status, 0) << step[0] << ": " << r.output;
        }
    }

    void start_vm(const std::string& vm) {
        RUN r = run({"startvm", vm, "--type", "headless"});
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_EQ(r.output.find("(0x"), std::string::npos) << r.output;
    }
};

}  // namespace standin_test
