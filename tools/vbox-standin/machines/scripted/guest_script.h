// The scriptable guest: a line-based script of what the guest does as its
// own clock (seconds of running time, stopped while paused, kept by saved
// states and snapshots) advances. The format is described in
// docs/vbox-standin.md. Everything the guest writes goes to the host folder
// of the machine's shared folder named "shared".
#pragma once

#include <string>
#include <vector>

#include "tools/vbox-standin/machines/vm_log.h"

namespace vbox_standin {

enum class GUEST_EVENT { NONE, POWEROFF, CRASH, GURU };

// What the guest can reach outside itself.
struct GUEST_WORLD {
    std::string shared_dir;    // empty when the machine has no "shared" folder
    std::string floppy_image;  // empty without a floppy
    VM_LOG* log = nullptr;
};

struct GUEST_ACTION {
    double time = 0;
    // file, append, remove, symlink, sparse, log, lograw, cpu, poweroff,
    // crash, guru
    std::string verb;
    std::string name;
    std::string text;    // the text written, or a link's target
    long long size = 0;  // bytes of a sparse file
};

class GUEST_SCRIPT {
public:
    // The first line "#guest-script" marks a disk image that holds a script.
    static bool looks_like_script(const std::string& text);
    // False with `error` naming the first bad line.
    bool parse(const std::string& text, std::string& error);

    // Carries out everything scheduled in the clock interval (from, to];
    // from < 0 means the guest is booting. Returns the strongest event
    // among poweroff, crash and guru meditation.
    GUEST_EVENT advance(double from, double to, GUEST_WORLD& world) const;
    // Reads a waiting floppy message and writes it into the shared folder.
    void poll_floppy(GUEST_WORLD& world) const;
    // Load of one core, in percent, at guest time `clock`.
    double cpu_percent(double clock) const;
    // The shell script the guest runs as its task, as the script names
    // it; empty when there is none.
    const std::string& shell_script() const { return shell_script_; }
    double rx_bytes_per_second() const { return rx_rate_; }
    double tx_bytes_per_second() const { return tx_rate_; }

private:
    std::string heartbeat_file_;
    double heartbeat_interval_ = 0;
    std::string progress_file_;
    double progress_duration_ = 0;
    std::string floppy_file_;
    std::string shell_script_;
    double cpu_ = 0;
    double rx_rate_ = 0;
    double tx_rate_ = 0;
    std::vector<GUEST_ACTION> actions_;
};

}  // namespace vbox_standin
