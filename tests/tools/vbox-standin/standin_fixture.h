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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace standin_test {

inline double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline void pause_briefly(double seconds) {
    struct timespec ts = {
        static_cast<time_t>(seconds),
        static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    nanosleep(&ts, nullptr);
}

inline std::string read_file(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        fclose(f);
    }
    return text;
}

inline void write_file(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

inline bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline void remove_tree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (struct dirent* e = readdir(dir)) {
                std::string name = e->d_name;
                if (name != "." && name != "..") remove_tree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// A process that exists and is not a zombie.
inline bool alive(int pid) {
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

// Polls `condition` every 50 ms for up to `limit` seconds.
inline bool wait_until(const std::function<bool()>& condition, double limit = 60) {
    double deadline = now() + limit;
    while (now() < deadline) {
        if (condition()) return true;
        pause_briefly(0.05);
    }
    return condition();
}

struct RUN {
    int status = -1;
    std::string output;
};

class StandinTest : public ::testing::Test {
protected:
    std::string dir_;
    std::string home_;
    std::string slot_;
    std::string scenario_path_;

    void SetUp() override {
        char pattern[] = "/tmp/vbox_standin_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        home_ = dir_ + "/home";
        slot_ = dir_ + "/slot";
        mkdir(slot_.c_str(), 0755);
        mkdir((slot_ + "/shared").c_str(), 0755);
    }

    void TearDown() override {
        for (int pid : vm_pids()) kill(pid, SIGKILL);
        for (int pid : vm_pids()) wait_until([pid] { return !alive(pid); }, 30);
        remove_tree(dir_);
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
        double deadline = now() + 120;
        char buffer[4096];
        while (now() < deadline) {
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
            {"modifyvm", vm, "--natpf1", ",tcp,127.0.0.1,8080,,80"},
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
