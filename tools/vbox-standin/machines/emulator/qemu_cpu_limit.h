// The execution cap of a real-guest machine, applied to the emulator
// process: a CPU cgroup with a quota of cap percent of each virtual CPU
// where the host lets the VM process make one (cgroup v2 "cpu.max", else
// v1 "cpu.cfs_quota_us"), otherwise a duty cycle that stops and continues
// the emulator within every 100 ms.
#pragma once

#include <string>

namespace vbox_standin {

class CPU_LIMIT {
public:
    // Puts `pid` (the emulator, with `cpus` virtual CPUs) in a cgroup of
    // its own when possible.
    void attach(int pid, int cpus);
    void set_cap(int percent);
    // "cgroup" or "duty cycle".
    std::string method() const { return cgroup_.empty() ? "duty cycle" : "cgroup"; }
    // Drives the duty cycle; call often (every few milliseconds) while the
    // guest runs. `running` false lets the emulator run freely.
    void tick(bool running);
    // How long the caller may sleep before the next tick.
    double tick_seconds() const;
    // Lets the emulator run (before talking to it) without changing the cap.
    void resume_process();
    // Lets the emulator run and removes the cgroup.
    void release();

private:
    bool write_quota();

    int pid_ = 0;
    int cpus_ = 1;
    int cap_ = 100;
    std::string cgroup_;
    std::string quota_file_;
    bool cgroup_v2_ = false;
    bool stopped_ = false;
};

}  // namespace vbox_standin
