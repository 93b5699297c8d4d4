#include "tools/vbox-standin/machines/emulator/qemu_vm_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "tools/vbox-standin/machines/emulator/qemu_cpu_limit.h"
#include "tools/vbox-standin/machines/emulator/qemu_machine.h"
#include "tools/vbox-standin/machines/emulator/qemu_state_files.h"
#include "tools/vbox-standin/machines/emulator/qmp_client.h"
#include "tools/vbox-standin/registry/registry.h"
#include "tools/vbox-standin/scenario/scenario.h"
#include "tools/vbox-standin/text_util.h"
#include "tools/vbox-standin/machines/vm_log.h"
#include "tools/vbox-standin/registry/vm_runtime.h"

namespace vbox_standin {
namespace {

constexpr double connect_limit_seconds = 30;
constexpr double state_limit_seconds = 120;
// The guest mounts its shared folder only while it copies files; a state
// cannot be written meanwhile, so the attempt is repeated this long.
constexpr double shared_mount_retry_seconds = 30;
constexpr double quit_limit_seconds = 10;

SCENARIO scenario_of_start(const std::string& run_dir, START_REQUEST& start) {
    SCENARIO scenario;
    read_start_request(run_dir, start);
    if (!load_scenario(start.scenario_path, scenario)) scenario = SCENARIO();
    return scenario;
}

// Printable text of one console line: control characters and escape
// sequences of the firmware's screen handling left out.
std::string console_text(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == 0x1b) {
            ++i;
            if (i < raw.size() && raw[i] == '[') {
                while (i + 1 < raw.size() && !isalpha(static_cast<unsigned char>(raw[i + 1]))) ++i;
                ++i;
            }
        } else if (c >= 0x20 && c != 0x7f) {
            out += static_cast<char>(c);
        }
    }
    return trim(out);
}

class REAL_GUEST_PROCESS {
public:
    REAL_GUEST_PROCESS(const std::string& home, const std::string& uuid,
                       const volatile sig_atomic_t& terminate)
        : uuid_(uuid), terminate_(terminate) {
        registry_.open_at(home);
        run_ = registry_.run_dir(uuid);
    }
    int run();

private:
    bool launch(bool incoming, std::string& error);
    bool wait_for_incoming(std::string& error);
    // Carries out one request; true when it ended the machine as saved.
    bool handle_request(const CONTROL_REQUEST& request);
    // Stops the guest, writes its state to `target` and, unless `then_quit`,
    // lets it run again if it ran before.
    bool write_state(const std::string& target, bool then_quit, std::string& error);
    bool qmp(const std::string& command, const std::string& arguments = "");
    // True while a 9p request of the guest is being served: its state
    // would be lost with a state written now.
    bool shared_folder_busy();
    void copy_console();
    void enter(const std::string& state);
    void advance_clock();
    bool emulator_ended(int& status);
    void stop_emulator();
    int finish(const std::string& final_state, int exit_status);

    REGISTRY registry_;
    std::string uuid_;
    const volatile sig_atomic_t& terminate_;
    std::string run_;
    VM_RECORD vm_;
    SCENARIO scenario_;
    START_REQUEST start_;
    std::string kit_;
    std::unique_ptr<VM_LOG> log_;
    QMP_CLIENT qmp_;
    CPU_LIMIT cpu_limit_;
    VM_STATUS status_;
    int qemu_pid_ = 0;
    off_t console_offset_ = 0;
    std::string console_partial_;
    double clock_mark_ = 0;
};

void REAL_GUEST_PROCESS::enter(const std::string& state) {
    if (log_) log_->line("State change: '" + status_.state + "' -> '" + state + "'");
    status_.state = state;
    write_vm_status(run_, status_);
}

void REAL_GUEST_PROCESS::advance_clock() {
    double now = monotonic_seconds();
    if (status_.state == "running") status_.clock += now - clock_mark_;
    clock_mark_ = now;
}

bool REAL_GUEST_PROCESS::qmp(const std::string& command, const std::string& arguments) {
    cpu_limit_.resume_process();
    std::string reply, error;
    if (qmp_.execute(command, arguments, reply, error)) return true;
    log_->line("Machine protocol command " + command + " failed: " + error);
    return false;
}

bool REAL_GUEST_PROCESS::launch(bool incoming, std::string& error) {
    QEMU_LAUNCH launch;
    launch.kit = kit_;
    launch.accelerator = choose_accelerator(scenario_, kit_, *log_);
    launch.incoming = incoming;
    VM_RECORD machine = vm_;
    if (!prepare_disks(machine, run_, error)) return false;
    std::vector<std::string> arguments = qemu_arguments(machine, launch);
    log_->line("Emulator: " + std::string(QEMU_PROGRAM) + " " + join(arguments, " "));
    write_file_atomic(run_ + "/console.txt", "");
    std::vector<std::string> words = {QEMU_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    std::string output = run_ + "/emulator.txt";
    pid_t pid = fork();
    if (pid < 0) {
        error = "cannot fork the emulator";
        return false;
    }
    if (pid == 0) {
        // The emulator never outlives its VM process.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        if (chdir(run_.c_str()) != 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    qemu_pid_ = pid;
    cpu_limit_.attach(pid, vm_.cpus);
    cpu_limit_.set_cap(vm_.cpu_cap);
    log_->line("Emulator process " + std::to_string(pid) + ", accelerator " +
               launch.accelerator + ", execution cap by " + cpu_limit_.method());
    // Connecting from the run folder keeps the socket path short.
    if (chdir(run_.c_str()) != 0 || !qmp_.connect("qmp.sock", connect_limit_seconds, error)) {
        std::string emulator_output;
        read_text_file(output, emulator_output);
        error += "; emulator output: " + trim(emulator_output);
        return false;
    }
    return true;
}

bool REAL_GUEST_PROCESS::wait_for_incoming(std::string& error) {
    double deadline = monotonic_seconds() + state_limit_seconds;
    while (monotonic_seconds() < deadline) {
        std::string reply;
        if (!qmp_.execute("query-status", "", reply, error)) return false;
        std::string state = json_string_member(reply, "status");
        if (state != "inmigrate") return true;
        sleep_for(0.1);
    }
    error = "the saved state was not loaded in time";
    return false;
}

bool REAL_GUEST_PROCESS::shared_folder_busy() {
    std::string reply, error;
    if (!qmp_.execute("x-query-virtio", "", reply, error)) return false;
    std::vector<std::string> names = json_string_members(reply, "name");
    std::vector<std::string> paths = json_string_members(reply, "path");
    for (size_t i = 0; i < names.size() && i < paths.size(); ++i) {
        if (names[i] != "virtio-9p") continue;
        std::string status;
        if (qmp_.execute("x-query-virtio-queue-status",
                         "{\"path\": " + json_quoted(paths[i]) + ", \"queue\": 0}", status, error) &&
            json_number_member(status, "inuse") > 0) {
            return true;
        }
    }
    return false;
}

bool REAL_GUEST_PROCESS::write_state(const std::string& target, bool then_quit,
                                     std::string& error) {
    bool was_running = status_.state == "running";
    std::string part = run_ + "/state.out";
    unlink(part.c_str());
    double retry_until = monotonic_seconds() + shared_mount_retry_seconds;
    std::string reply;
    while (true) {
        cpu_limit_.resume_process();
        if (!qmp_.execute("stop", "", reply, error)) return false;
        bool busy = shared_folder_busy();
        if (busy) {
            error = "the guest's shared folder stayed busy";
        } else if (qmp_.execute("migrate", "{\"uri\": \"exec:cat > state.out\"}", reply, error)) {
            break;
        }
        if ((!busy && error.find("VirtFS") == std::string::npos) || monotonic_seconds() > retry_until) {
            if (was_running) qmp_.execute("cont", "", reply, error);
            return false;
        }
        // The guest holds its shared folder just now: let it finish.
        qmp_.execute("cont", "", reply, error);
        sleep_for(0.2);
    }
    double deadline = monotonic_seconds() + state_limit_seconds;
    std::string migration;
    while (monotonic_seconds() < deadline) {
        if (!qmp_.execute("query-migrate", "", reply, error)) return false;
        migration = json_string_member(reply, "status");
        if (migration == "completed" || migration == "failed" || migration == "cancelled") break;
        sleep_for(0.05);
    }
    if (migration != "completed") {
        error = "writing the state ended " + (migration.empty() ? "in a time-out" : migration);
        if (was_running && !then_quit) qmp_.execute("cont", "", reply, error);
        return false;
    }
    if (!move_state_file(part, target)) {
        error = "cannot keep the state file " + target;
        return false;
    }
    if (was_running && !then_quit) return qmp_.execute("cont", "", reply, error);
    return true;
}

bool REAL_GUEST_PROCESS::handle_request(const CONTROL_REQUEST& request) {
    const std::string& command = request.command;
    const std::string state = status_.state;
    if (command == "pause" && state == "running") {
        if (qmp("stop")) enter("paused");
    } else if (command == "resume" && state == "paused") {
        if (qmp("cont")) enter("running");
    } else if (command == "savestate" && (state == "running" || state == "paused")) {
        enter("saving");
        std::string error;
        std::string target = saved_state_file(vm_);
        make_directories(directory_of(target));
        if (write_state(target, true, error)) {
            status_.ack = request.sequence;
            return true;
        }
        log_->line("Saving the state failed: " + error);
        enter(state);
    } else if (command == SNAPSHOT_REQUEST && (state == "running" || state == "paused")) {
        std::string error;
        if (!write_state(request.value, false, error)) {
            log_->line("Writing the snapshot state failed: " + error);
        }
    } else if (command == "poweroff") {
        enter("stopping");
        qmp("quit");
    } else if (command == "cpucap") {
        cpu_limit_.set_cap(atoi(request.value.c_str()));
        log_->line("CPU execution cap set to " + request.value + "%");
    } else if (command == "cable") {
        bool up = request.value == "on";
        if (qmp("set_link", std::string("{\"name\": \"net0\", \"up\": ") + (up ? "true" : "false") +
                                "}")) {
            log_->line(std::string("NIC 0: cable ") + (up ? "connected" : "disconnected"));
        }
    } else if (command == "nicspeed") {
        log_->line("NIC 0: speed set to " + request.value + " kbps");
    }
    status_.ack = request.sequence;
    write_vm_status(run_, status_);
    unlink((run_ + "/control").c_str());
    return false;
}

void REAL_GUEST_PROCESS::copy_console() {
    int fd = open((run_ + "/console.txt").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[8192];
    ssize_t n;
    while ((n = pread(fd, buffer, sizeof buffer, console_offset_)) > 0) {
        console_offset_ += n;
        console_partial_.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    size_t end;
    while ((end = console_partial_.find('\n')) != std::string::npos) {
        std::string text = console_text(console_partial_.substr(0, end));
        console_partial_.erase(0, end + 1);
        if (!text.empty()) log_->guest(text);
    }
}

bool REAL_GUEST_PROCESS::emulator_ended(int& status) {
    if (qemu_pid_ <= 0) return true;
    pid_t done = waitpid(qemu_pid_, &status, WNOHANG);
    if (done == qemu_pid_) {
        qemu_pid_ = 0;
        cpu_limit_.release();
        return true;
    }
    return false;
}

void REAL_GUEST_PROCESS::stop_emulator() {
    if (qemu_pid_ <= 0) return;
    std::string reply, error;
    cpu_limit_.resume_process();
    qmp_.execute("quit", "", reply, error, quit_limit_seconds);
    double deadline = monotonic_seconds() + quit_limit_seconds;
    int status = 0;
    while (!emulator_ended(status)) {
        if (monotonic_seconds() > deadline) {
            kill(qemu_pid_, SIGKILL);
            waitpid(qemu_pid_, &status, 0);
            qemu_pid_ = 0;
            cpu_limit_.release();
            break;
        }
        sleep_for(0.02);
    }
}

int REAL_GUEST_PROCESS::finish(const std::string& final_state, int exit_status) {
    stop_emulator();
    copy_console();
    REGISTRY_LOCK lock(registry_);
    save_final_state(registry_, uuid_, final_state, status_.clock);
    if (final_state != "saved") unlink(saved_state_file(vm_).c_str());
    if (log_) log_->line("State change: '" + status_.state + "' -> '" + final_state + "'");
    remove_tree(run_);
    registry_.service_log("machine '" + vm_.name + "' ended as " + final_state);
    return exit_status;
}

int REAL_GUEST_PROCESS::run() {
    if (!registry_.load_machine(uuid_, vm_)) {
        remove_tree(run_);
        return 1;
    }
    scenario_ = scenario_of_start(run_, start_);
    kit_ = real_guest_kit(scenario_);
    status_.pid = getpid();
    status_.spawned = wall_seconds();
    status_.clock = start_.clock;
    bool incoming = start_.from_saved && path_exists(saved_state_file(vm_));
    status_.state = incoming ? "restoring" : "starting";

    VM_LOG startup(vm_.log_dir(), "VBoxStartup.log");
    startup.line("VM process " + std::to_string(getpid()) + " starting machine '" + vm_.name +
                 "' as a real guest from " + kit_);
    log_.reset(new VM_LOG(vm_.log_dir(), "VBox.log"));
    log_->line("Log started " + utc_stamp(wall_seconds()) + " UTC");
    log_->line("Process ID: " + std::to_string(getpid()));
    log_machine_settings(*log_, vm_, vm_.cpu_cap);
    log_->line("State change: 'poweroff' -> '" + status_.state + "'");
    write_vm_status(run_, status_);
    registry_.service_log("machine '" + vm_.name + "' powered up as a real guest, process " +
                          std::to_string(getpid()));

    std::string error;
    if (incoming) {
        unlink((run_ + "/state.in").c_str());
        if (link(saved_state_file(vm_).c_str(), (run_ + "/state.in").c_str()) != 0 &&
            symlink(saved_state_file(vm_).c_str(), (run_ + "/state.in").c_str()) != 0) {
            incoming = false;
        }
    }
    if (!launch(incoming, error) || (incoming && !wait_for_incoming(error))) {
        log_->line("Power up failed: " + error + " (rc=E_FAIL (0X80004005))");
        return finish("aborted", 1);
    }
    std::string reply;
    if (incoming && !qmp_.execute("cont", "", reply, error)) {
        log_->line("Power up failed: " + error + " (rc=E_FAIL (0X80004005))");
        return finish("aborted", 1);
    }
    if (incoming) unlink(saved_state_file(vm_).c_str());
    if (!vm_.cable_connected) qmp("set_link", "{\"name\": \"net0\", \"up\": false}");
    clock_mark_ = monotonic_seconds();
    enter("running");

    double started = monotonic_seconds();
    double lifetime = scenario_.number("vm_lifetime", 3600);
    double next_status = 0;
    while (true) {
        if (terminate_) return finish("aborted", 1);
        if (!path_exists(registry_.machine_file(uuid_)) || !is_directory(run_)) {
            stop_emulator();
            remove_tree(run_);
            return 0;
        }
        int status = 0;
        if (emulator_ended(status)) {
            copy_console();
            bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (status_.state == "stopping") return finish("poweroff", 0);
            log_->line(clean ? "Guest requested power off"
                             : "The emulator ended unexpectedly, terminating the VM process");
            return finish(clean ? "poweroff" : "aborted", clean ? 0 : 1);
        }
        if (monotonic_seconds() - started > lifetime) {
            log_->line("Lifetime of " + std::to_string(lifetime) + " seconds reached");
            return finish("poweroff", 0);
        }
        CONTROL_REQUEST request;
        if (read_control_request(run_, request) && request.sequence > status_.ack) {
            advance_clock();
            if (handle_request(request)) return finish("saved", 0);
        }
        cpu_limit_.tick(status_.state == "running");
        double now = monotonic_seconds();
        if (now >= next_status) {
            advance_clock();
            copy_console();
            write_vm_status(run_, status_);
            next_status = now + 0.1;
        }
        sleep_for(cpu_limit_.tick_seconds());
    }
}

}  // namespace

bool real_guest_chosen(const std::string& home, const std::string& uuid) {
    REGISTRY registry;
    registry.open_at(home);
    START_REQUEST start;
    return !real_guest_kit(scenario_of_start(registry.run_dir(uuid), start)).empty();
}

int run_real_guest_process(const std::string& home, const std::string& uuid,
                           const volatile sig_atomic_t& terminate) {
    REAL_GUEST_PROCESS process(home, uuid, terminate);
    return process.run();
}

}  // namespace vbox_standin
