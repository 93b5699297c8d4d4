#include "tools/vbox-standin/machines/vm_process.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "tools/vbox-standin/machines/scripted/guest_script.h"
#include "tools/vbox-standin/machines/scripted/guest_shell.h"
#include "tools/vbox-standin/machines/emulator/qemu_vm_process.h"
#include "tools/vbox-standin/registry/registry.h"
#include "tools/vbox-standin/scenario/scenario.h"
#include "tools/vbox-standin/text_util.h"
#include "tools/vbox-standin/machines/vm_log.h"
#include "tools/vbox-standin/registry/vm_runtime.h"

namespace vbox_standin {
namespace {

constexpr double tick_seconds = 0.1;
constexpr double floppy_poll_seconds = 0.5;
constexpr size_t largest_script_image = 1 << 20;

volatile sig_atomic_t terminate_requested = 0;

void on_terminate(int) {
    terminate_requested = 1;
}

class VM_PROCESS {
public:
    VM_PROCESS(const std::string& home, const std::string& uuid) : uuid_(uuid) {
        registry_.open_at(home);
        run_ = registry_.run_dir(uuid);
    }
    int run();

private:
    bool load();
    void boot_logs();
    void load_guest_script();
    void start_guest_shell();
    void watch_guest_shell();
    void handle_request(const CONTROL_REQUEST& request);
    void enter(const std::string& state, double seconds);
    int finish(const std::string& final_state, int exit_status);
    void log_state(const std::string& to);
    bool still_registered() const;

    REGISTRY registry_;
    std::string uuid_;
    std::string run_;
    VM_RECORD vm_;
    SCENARIO scenario_;
    std::unique_ptr<VM_LOG> log_;
    GUEST_SCRIPT guest_;
    std::string guest_script_dir_;  // folder of the file the script came from
    GUEST_SHELL shell_;
    bool shell_started_ = false;
    GUEST_WORLD world_;
    VM_STATUS status_;
    double state_until_ = 0;  // end of a transitional state
    double previous_clock_ = -1;
    int cpu_cap_ = 100;
    bool cable_connected_ = true;
};

bool VM_PROCESS::load() {
    if (!registry_.load_machine(uuid_, vm_)) return false;
    START_REQUEST start;
    read_start_request(run_, start);
    status_.clock = start.clock;
    if (!load_scenario(start.scenario_path, scenario_)) scenario_ = SCENARIO();
    previous_clock_ = start.from_saved ? status_.clock : -1;
    cpu_cap_ = vm_.cpu_cap;
    cable_connected_ = vm_.cable_connected;
    if (const SHARED_FOLDER* shared = vm_.find_shared_folder("shared")) {
        world_.shared_dir = shared->host_path;
    }
    for (const ATTACHMENT& a : vm_.attachments) {
        if (a.type == "fdd" && world_.floppy_image.empty()) world_.floppy_image = a.medium_path;
    }
    status_.pid = getpid();
    status_.spawned = wall_seconds();
    if (scenario_.flag("never_online")) {
        enter("poweroff", 0);
    } else if (start.from_saved) {
        enter("restoring", scenario_.number("slow_restoring", 0));
    } else {
        enter("starting", scenario_.number("slow_starting", 0));
    }
    return true;
}

void VM_PROCESS::boot_logs() {
    VM_LOG startup(vm_.log_dir(), "VBoxStartup.log");
    startup.line("VM process " + std::to_string(getpid()) + " starting for machine '" + vm_.name +
                 "'");
    log_.reset(new VM_LOG(vm_.log_dir(), "VBox.log"));
    log_->line("Log started " + utc_stamp(wall_seconds()) + " UTC");
    if (!scenario_.flag("no_process_id")) log_->line("Process ID: " + std::to_string(getpid()));
    log_machine_settings(*log_, vm_, cpu_cap_);
    for (const std::string& text : scenario_.lines("vm_log_text")) log_->line(text);
    world_.log = log_.get();
    registry_.service_log("machine '" + vm_.name + "' powered up, process " +
                          std::to_string(getpid()));
}

void VM_PROCESS::load_guest_script() {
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
            log_->line("Guest script: " + candidate.path);
            size_t slash = candidate.path.rfind('/');
            guest_script_dir_ = slash == std::string::npos ? "." : candidate.path.substr(0, slash);
        } else {
            guest_ = GUEST_SCRIPT();
            log_->guest("guest script error in " + candidate.path + ", " + error);
        }
        return;
    }
}

// At the first power-up of this process, from a saved state too: the
// script starts from its beginning.
void VM_PROCESS::start_guest_shell() {
    shell_started_ = true;
    std::string script = guest_.shell_script();
    if (script.empty()) return;
    if (script[0] != '/') script = guest_script_dir_ + "/" + script;
    if (world_.shared_dir.empty() || !is_directory(world_.shared_dir)) {
        log_->guest("no shared folder for the shell script " + script);
    } else if (shell_.start(script, world_.shared_dir, world_.floppy_image, vm_.log_dir() + "/GuestShell.log")) {
        log_->guest("shell script " + script + " started");
    } else {
        log_->guest("shell script " + script + " could not be started");
    }
}

void VM_PROCESS::watch_guest_shell() {
    int status = shell_.take_exit_status();
    if (status >= 0) log_->guest("shell script ended with status " + std::to_string(status));
}

void VM_PROCESS::log_state(const std::string& to) {
    if (log_) log_->line("State change: '" + status_.state + "' -> '" + to + "'");
}

void VM_PROCESS::enter(const std::string& state, double seconds) {
    log_state(state);
    status_.state = state;
    state_until_ = monotonic_seconds() + seconds;
}

bool VM_PROCESS::still_registered() const {
    return path_exists(registry_.machine_file(uuid_)) && is_directory(run_);
}

void VM_PROCESS::handle_request(const CONTROL_REQUEST& request) {
    const std::string& command = request.command;
    const std::string& state = status_.state;
    if (command == "pause" && state == "running") {
        shell_.pause();
        enter("paused", 0);
    } else if (command == "resume" && state == "paused") {
        shell_.resume();
        enter("running", 0);
    } else if (command == "savestate" && (state == "running" || state == "paused")) {
        enter("saving", scenario_.number("slow_saving", 0));
    } else if (command == "poweroff") {
        enter("stopping", scenario_.number("slow_stopping", 0));
    } else if (command == "cpucap") {
        cpu_cap_ = atoi(request.value.c_str());
        log_->line("CPU execution cap set to " + std::to_string(cpu_cap_) + "%");
    } else if (command == "cable") {
        cable_connected_ = request.value == "on";
        log_->line(std::string("NIC 0: cable ") +
                   (cable_connected_ ? "connected" : "disconnected"));
    } else if (command == "nicspeed") {
        log_->line("NIC 0: speed set to " + request.value + " kbps");
    }
    status_.ack = request.sequence;
    write_vm_status(run_, status_);
    unlink((run_ + "/control").c_str());
}

int VM_PROCESS::finish(const std::string& final_state, int exit_status) {
    shell_.stop();
    REGISTRY_LOCK lock(registry_);
    save_final_state(registry_, uuid_, final_state, status_.clock);
    log_state(final_state);
    remove_tree(run_);
    registry_.service_log("machine '" + vm_.name + "' ended as " + final_state);
    return exit_status;
}

int VM_PROCESS::run() {
    if (!load()) {
        remove_tree(run_);
        return 1;
    }
    boot_logs();
    write_vm_status(run_, status_);
    std::string failure = scenario_.text("start_failure");
    if (!failure.empty()) {
        log_->line("Start-up error: " + failure);
        log_->line("Power up failed (vrc=" + failure + ", rc=E_FAIL (0X80004005))");
        return finish("aborted", 1);
    }
    load_guest_script();

    double started = monotonic_seconds();
    double lifetime = scenario_.number("vm_lifetime", 3600);
    double last = started;
    double last_floppy_poll = 0;
    while (true) {
        double now = monotonic_seconds();
        if (terminate_requested) return finish("aborted", 1);
        if (!still_registered()) {
            remove_tree(run_);
            return 0;
        }
        if (now - started > lifetime) {
            log_->line("Lifetime of " + std::to_string(lifetime) + " seconds reached");
            return finish("poweroff", 0);
        }
        CONTROL_REQUEST request;
        if (read_control_request(run_, request) && request.sequence > status_.ack) {
            handle_request(request);
        }
        const std::string state = status_.state;
        if (now >= state_until_) {
            if (state == "starting" || state == "restoring")
                enter("running", 0);
            else if (state == "saving")
                return finish("saved", 0);
            else if (state == "stopping")
                return finish("poweroff", 0);
        }
        bool running = status_.state == "running";
        if (running) {
            if (!shell_started_) start_guest_shell();
            watch_guest_shell();
            double dt = now - last;
            status_.clock += dt;
            GUEST_EVENT event = guest_.advance(previous_clock_, status_.clock, world_);
            previous_clock_ = status_.clock;
            if (now - last_floppy_poll >= floppy_poll_seconds) {
                guest_.poll_floppy(world_);
                last_floppy_poll = now;
            }
            if (cable_connected_) {
                status_.rx_bytes += guest_.rx_bytes_per_second() * dt;
                status_.tx_bytes += guest_.tx_bytes_per_second() * dt;
            }
            if (event == GUEST_EVENT::POWEROFF) {
                log_->line("Guest requested power off");
                return finish("poweroff", 0);
            }
            if (event == GUEST_EVENT::CRASH) {
                log_->line("Guest crashed, terminating the VM process");
                return finish("aborted", 1);
            }
            if (event == GUEST_EVENT::GURU) {
                log_->line("The guest stopped with a fatal error (gurumeditation)");
                shell_.pause();
                enter("gurumeditation", 0);
            }
        }
        last = now;
        write_vm_status(run_, status_);

        double duty = running ? guest_.cpu_percent(status_.clock) / 100.0 * cpu_cap_ / 100.0 : 0;
        double busy_until = now + tick_seconds * duty;
        volatile unsigned long spin = 0;
        while (monotonic_seconds() < busy_until) ++spin;
        sleep_for(now + tick_seconds - monotonic_seconds());
    }
}

}  // namespace

int run_vm_process(const std::string& home, const std::string& uuid) {
    signal(SIGTERM, on_terminate);
    signal(SIGINT, on_terminate);
    signal(SIGHUP, on_terminate);
    signal(SIGPIPE, SIG_IGN);
    if (real_guest_chosen(home, uuid)) return run_real_guest_process(home, uuid, terminate_requested);
    VM_PROCESS process(home, uuid);
    return process.run();
}

}  // namespace vbox_standin
