// End-to-end runs against the stand-in's real-guest machines: the VM is
// the emulator running the guest kit (bin/guest-kit), whose init reads the
// init data from the floppy, runs the task script from the task disk and
// copies the task's files to the shared folder. Tests skip, saying why,
// where the kit could not be built.
#pragma once

#include <dirent.h>

#include <map>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {

class RealGuestTest : public KelpvisorE2eTest {
protected:
    static std::string kit() { return KELP_BIN_DIR "/guest-kit"; }

    void SetUp() override {
        if (!file_exists(kit() + "/initrd.img")) {
            GTEST_SKIP() << "no guest kit in " << kit()
                         << ": it is built only where the packages qemu-system-x86, qemu-utils, "
                            "linux-image-amd64 and busybox-static are installed (scripts/setup.sh "
                            "installs them) and in builds with the static floppyio (not sanitizer builds)";
        }
        KelpvisorE2eTest::SetUp();
        set_scenario("real_guest = " + kit() + "\n");
    }

    // The task disk: a VDI image holding `task` as the guest's task script,
    // dated at the epoch (see write_guest).
    void write_task_disk(const std::string& task) {
        std::string script = base_ + "/task.sh";
        std::string image = slot_ + "/vm_image.vdi";
        ASSERT_TRUE(write_file(script, task));
        std::string command = "'" + kit() + "/make-guest-kit.sh' disk '" + image + "' '" + script + "'";
        ASSERT_EQ(system(command.c_str()), 0) << command;
        struct utimbuf epoch = {0, 0};
        ASSERT_EQ(utime(image.c_str(), &epoch), 0);
    }

    // The VM process's id, from the "Process ID: " line of VBox.log.
    int vm_process_id() const {
        std::string log = read_file(vm_log_path());
        size_t at = log.rfind("Process ID: ");
        return at == std::string::npos ? 0 : atoi(log.c_str() + at + 12);
    }
    // kelpvisor makes the VM's folder in the slot.
    std::string vm_log_path() const { return slot_ + "/" + vm_name() + "/Logs/VBox.log"; }
};

// User plus system CPU seconds of `root` and all its descendants, as
// /proc shows them now.
inline double proc_tree_cpu_seconds(int root) {
    std::map<int, int> parent;
    std::map<int, double> seconds;
    double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    if (DIR* dir = opendir("/proc")) {
        while (struct dirent* entry = readdir(dir)) {
            int pid = atoi(entry->d_name);
            if (pid <= 0) continue;
            std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
            size_t close_paren = stat.rfind(')');
            if (close_paren == std::string::npos) continue;
            std::istringstream fields(stat.substr(close_paren + 2));
            std::string state;
            long long ppid = 0, skip = 0, utime = 0, stime = 0;
            fields >> state >> ppid;
            for (int i = 0; i < 9; ++i) fields >> skip;
            fields >> utime >> stime;
            parent[pid] = static_cast<int>(ppid);
            seconds[pid] = static_cast<double>(utime + stime) / tick;
        }
        closedir(dir);
    }
    double total = 0;
    for (const auto& p : seconds) {
        for (int at = p.first; at > 1; at = parent.count(at) ? parent[at] : 0) {
            if (at == root) {
                total += p.second;
                break;
            }
        }
    }
    return total;
}

// One line of the default task's file "steps": the step, the guest's
// uptime and its boot id.
struct GUEST_STEP {
    int step = 0;
    double uptime = 0;
    std::string boot_id;
};

inline std::vector<GUEST_STEP> parse_steps(const std::string& text) {
    std::vector<GUEST_STEP> steps;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        GUEST_STEP s;
        std::istringstream fields(line);
        if (fields >> s.step >> s.uptime >> s.boot_id) steps.push_back(s);
    }
    return steps;
}

}  // namespace e2e
