// The scripted back end: the guest does what its guest script says as its
// clock advances, burns the CPU the script asks for (scaled by the
// execution cap) and may run a shell script as its task.
#include <vector>

#include "tools/vbox-standin/machines/machine.h"
#include "tools/vbox-standin/machines/scripted/guest_script.h"
#include "tools/vbox-standin/machines/scripted/guest_shell.h"
#include "tools/vbox-standin/text_util.h"

namespace vbox_standin {
namespace {

constexpr double floppy_poll_seconds = 0.5;
constexpr size_t largest_script_image = 1 << 20;

class SCRIPTED_MACHINE final : public MACHINE {
public:
    explicit SCRIPTED_MACHINE(const MACHINE_SETUP& setup)
        : vm_(setup.vm), scenario_(setup.scenario), log_(setup.log), cpu_cap_(setup.vm.cpu_cap) {
        if (const SHARED_FOLDER* shared = vm_.find_shared_folder("shared")) {
            world_.shared_dir = shared->host_path;
        }
        for (const ATTACHMENT& a : vm_.attachments) {
            if (a.type == "fdd" && world_.floppy_image.empty()) world_.floppy_image = a.medium_path;
        }
        world_.log = &log_;
        cable_connected_ = vm_.cable_connected;
    }

    std::string kind() const override { return ""; }
    // The guest clock is all the state it has, and the registry keeps it.
    bool can_restore() const override { return true; }
    bool power_up(bool from_saved, double clock, std::string&) override {
        previous_clock_ = from_saved ? clock : -1;
        load_guest_script();
        return true;
    }
    GUEST_EVENT_SEEN step(bool running, double clock, double& rx_bytes, double& tx_bytes) override;
    void wait(double until, bool running, double clock) override;
    bool pause() override {
        shell_.pause();
        return true;
    }
    bool resume() override {
        shell_.resume();
        return true;
    }
    bool save_state(std::string&) override { return pause(); }
    bool snapshot_state(const std::string&, std::string&) override { return true; }
    void set_cpu_cap(int percent) override { cpu_cap_ = percent; }
    bool set_link(bool up) override {
        cable_connected_ = up;
        return true;
    }
    void end(const std::string&) override { shell_.stop(); }

private:
    void load_guest_script();
    void start_guest_shell();

    const VM_RECORD& vm_;
    const SCENARIO& scenario_;
    VM_LOG& log_;
    GUEST_SCRIPT guest_;
    std::string guest_script_dir_;  // folder of the file the script came from
    GUEST_SHELL shell_;
    bool shell_started_ = false;
    GUEST_WORLD world_;
    double previous_clock_ = -1;  // below 0 while the guest boots
    double last_floppy_poll_ = 0;
    double last_step_ = -1;
    int cpu_cap_ = 100;
    bool cable_connected_ = true;
};

void SCRIPTED_MACHINE::load_guest_script() {
    struct CANDIDATE {
        std::string path;
        bool needs_marker;  // a disk image must say it holds a script
    };
    std::vector<CANDIDATE> candidates;
    if (!scenario_.text("guest_script").empty()) {
        candidates.push_back({scenario_.text("guest_script"), false});
    }
    candidates.push_back({vm_.folder() + "/guest.script", false});
    for (const char* type : {"hdd", "dvddrive"}) {
        for (const ATTACHMENT& a : vm_.attachments) {
            if (a.type == type) candidates.push_back({a.medium_path, true});
        }
    }
    for (const CANDIDATE& candidate : candidates) {
        std::string text;
        if (!read_text_file(candidate.path, text) || text.size() > largest_script_image) continue;
        if (candidate.needs_marker && !GUEST_SCRIPT::looks_like_script(text)) continue;
        std::string error;
        if (guest_.parse(text, error)) {
            log_.line("Guest script: " + candidate.path);
            size_t slash = candidate.path.rfind('/');
            guest_script_dir_ = slash == std::string::npos ? "." : candidate.path.substr(0, slash);
        } else {
            guest_ = GUEST_SCRIPT();
            log_.guest("guest script error in " + candidate.path + ", " + error);
        }
        return;
    }
}

// At the first power-up of this process, from a saved state too: the
// script starts from its beginning.
void SCRIPTED_MACHINE::start_guest_shell() {
    shell_started_ = true;
    std::string script = guest_.shell_script();
    if (script.empty()) return;
    if (script[0] != '/') script = guest_script_dir_ + "/" + script;
    if (world_.shared_dir.empty() || !is_directory(world_.shared_dir)) {
        log_.guest("no shared folder for the shell script " + script);
    } else if (shell_.start(script, world_.shared_dir, world_.floppy_image,
                            vm_.log_dir() + "/GuestShell.log")) {
        log_.guest("shell script " + script + " started");
    } else {
        log_.guest("shell script " + script + " could not be started");
    }
}

GUEST_EVENT_SEEN SCRIPTED_MACHINE::step(bool running, double clock, double& rx_bytes,
                                        double& tx_bytes) {
    double now = monotonic_seconds();
    double dt = last_step_ < 0 ? 0 : now - last_step_;
    last_step_ = now;
    GUEST_EVENT_SEEN seen;
    if (!running) return seen;
    if (!shell_started_) start_guest_shell();
    int status = shell_.take_exit_status();
    if (status >= 0) log_.guest("shell script ended with status " + std::to_string(status));
    GUEST_EVENT event = guest_.advance(previous_clock_, clock, world_);
    previous_clock_ = clock;
    if (now - last_floppy_poll_ >= floppy_poll_seconds) {
        guest_.poll_floppy(world_);
        last_floppy_poll_ = now;
    }
    if (cable_connected_) {
        rx_bytes += guest_.rx_bytes_per_second() * dt;
        tx_bytes += guest_.tx_bytes_per_second() * dt;
    }
    if (event == GUEST_EVENT::POWEROFF) {
        seen = {GUEST_END::POWEROFF, "Guest requested power off"};
    } else if (event == GUEST_EVENT::CRASH) {
        seen = {GUEST_END::ABORT, "Guest crashed, terminating the VM process"};
    } else if (event == GUEST_EVENT::GURU) {
        seen = {GUEST_END::GURU, ""};
    }
    return seen;
}

void SCRIPTED_MACHINE::wait(double until, bool running, double clock) {
    double now = monotonic_seconds();
    double duty = running ? guest_.cpu_percent(clock) / 100.0 * cpu_cap_ / 100.0 : 0;
    double busy_until = now + (until - now) * duty;
    volatile unsigned long spin = 0;
    while (monotonic_seconds() < busy_until) ++spin;
    sleep_seconds(until - monotonic_seconds());
}

}  // namespace

std::unique_ptr<MACHINE> make_scripted_machine(const MACHINE_SETUP& setup) {
    return std::unique_ptr<MACHINE>(new SCRIPTED_MACHINE(setup));
}

}  // namespace vbox_standin
