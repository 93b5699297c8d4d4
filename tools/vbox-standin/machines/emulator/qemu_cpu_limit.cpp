#include "tools/vbox-standin/machines/emulator/qemu_cpu_limit.h"

#include <signal.h>
#include <unistd.h>

#include <cmath>

#include "tools/vbox-standin/text_util.h"

namespace vbox_standin {
namespace {

constexpr long period_us = 100000;
constexpr double duty_period_seconds = 0.1;

bool write_text(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = fputs(text.c_str(), f) >= 0;
    return fclose(f) == 0 && ok;
}

}  // namespace

void CPU_LIMIT::attach(int pid, int cpus) {
    pid_ = pid;
    cpus_ = cpus > 0 ? cpus : 1;
    std::string name = "kelp-standin-vm-" + std::to_string(pid);
    std::string controllers;
    if (read_text_file("/sys/fs/cgroup/cgroup.controllers", controllers) &&
        controllers.find("cpu") != std::string::npos) {
        cgroup_ = "/sys/fs/cgroup/" + name;
        quota_file_ = cgroup_ + "/cpu.max";
        cgroup_v2_ = true;
    } else if (is_directory("/sys/fs/cgroup/cpu")) {
        cgroup_ = "/sys/fs/cgroup/cpu/" + name;
        quota_file_ = cgroup_ + "/cpu.cfs_quota_us";
    }
    if (cgroup_.empty()) return;
    if (!make_directories(cgroup_) ||
        !write_text(cgroup_ + "/cgroup.procs", std::to_string(pid) + "\n") || !write_quota()) {
        rmdir(cgroup_.c_str());
        cgroup_.clear();
    }
}

bool CPU_LIMIT::write_quota() {
    long quota = cap_ >= 100 ? -1 : std::lround(period_us * cpus_ * cap_ / 100.0);
    if (cgroup_v2_) {
        return write_text(quota_file_, (quota < 0 ? std::string("max") : std::to_string(quota)) +
                                           " " + std::to_string(period_us) + "\n");
    }
    return write_text(directory_of(quota_file_) + "/cpu.cfs_period_us",
                      std::to_string(period_us) + "\n") &&
           write_text(quota_file_, std::to_string(quota) + "\n");
}

void CPU_LIMIT::set_cap(int percent) {
    cap_ = percent < 1 ? 1 : percent > 100 ? 100 : percent;
    if (!cgroup_.empty()) write_quota();
}

void CPU_LIMIT::tick(bool running) {
    if (pid_ <= 0 || !cgroup_.empty()) return;
    double phase = std::fmod(monotonic_seconds(), duty_period_seconds) / duty_period_seconds;
    bool stop = running && cap_ < 100 && phase >= cap_ / 100.0;
    if (stop != stopped_) {
        kill(pid_, stop ? SIGSTOP : SIGCONT);
        stopped_ = stop;
    }
}

double CPU_LIMIT::tick_seconds() const {
    return cgroup_.empty() && cap_ < 100 ? 0.005 : 0.05;
}

void CPU_LIMIT::resume_process() {
    if (stopped_ && pid_ > 0) kill(pid_, SIGCONT);
    stopped_ = false;
}

void CPU_LIMIT::release() {
    resume_process();
    if (!cgroup_.empty()) {
        // The emulator has ended or is about to; the folder goes once empty.
        for (int tries = 0; tries < 100 && rmdir(cgroup_.c_str()) != 0; ++tries) sleep_seconds(0.05);
        cgroup_.clear();
    }
    pid_ = 0;
}

}  // namespace vbox_standin
