// The real-guest back end: the emulator running the guest kit, as a child
// of the VM process. Requests go through the emulator's machine protocol
// (pause, resume, save state, snapshot state, link on and off), the
// execution cap through CPU_LIMIT, and the guest's console is copied into
// VBox.log as "Guest Log:" lines. The guest powering off or the emulator
// dying is what the machine reports by itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "support/str_util.h"
#include "tools/vbox-standin/machines/emulator/qemu_cpu_limit.h"
#include "tools/vbox-standin/machines/emulator/qemu_machine.h"
#include "tools/vbox-standin/machines/emulator/qemu_state_files.h"
#include "tools/vbox-standin/machines/emulator/qmp_client.h"
#include "tools/vbox-standin/machines/machine.h"
#include "tools/vbox-standin/text_util.h"

namespace vbox_standin {
namespace {

// Covers the emulator's own start as well, because the socket appears only once it is up and
// connect keeps trying until then.
constexpr double connect_limit_seconds = 30;
// Applies separately to loading a state in wait_for_incoming and to writing one in write_state.
constexpr double state_limit_seconds = 120;
// The guest mounts its shared folder only while it copies files; a state
// cannot be written meanwhile, so the attempt is repeated this long.
constexpr double shared_mount_retry_seconds = 30;
// Spent up to twice in stop_emulator: once waiting for the reply to quit, then again waiting for
// the process to go.
constexpr double quit_limit_seconds = 10;
// Printable text of one console line: control characters and escape
// sequences of the firmware's screen handling left out.
std::string console_text(const std::string& raw) {
    // Traced on ESC "[2Jboot" CR: the inner loop stops at "2" because the letter "J" follows, the
    // extra step lands on "J", and the outer loop goes on with "b". The carriage return is dropped
    // as a control character, which leaves "boot". Bytes from 0x80 up are kept, so UTF-8 text
    // passes through.
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == 0x1b) {
            // An escape without "[" takes just the one character after it along. A sequence that
            // never reaches its letter swallows the rest of the line.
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

// Owns one emulator child process, its protocol connection and its console read position.
// guest_running_ follows the state the VM process last asked for, and write_state relies on it to
// decide whether the guest continues afterwards. The record, scenario, run folder and log are held
// by reference and must outlive the object.
class REAL_GUEST_MACHINE final : public MACHINE {
public:
    REAL_GUEST_MACHINE(const MACHINE_SETUP& setup, const std::string& kit)
        : vm_(setup.vm), scenario_(setup.scenario), run_(setup.run_dir), log_(setup.log), kit_(kit) {}
    // Also covers a start that failed halfway, since launch returns without ending the child.
    // After end() it does nothing, because the process id is then 0.
    ~REAL_GUEST_MACHINE() override { stop_emulator(); }

    std::string kind() const override { return "a real guest from " + kit_; }
    bool can_restore() const override { return path_exists(saved_state_file(vm_)); }
    bool power_up(bool from_saved, double clock, std::string& error) override;
    GUEST_EVENT_SEEN step(bool running, double clock, double& rx_bytes, double& tx_bytes) override;
    void wait(double until, bool running, double clock) override;
    bool pause() override { return set_running(false); }
    bool resume() override { return set_running(true); }
    bool save_state(std::string& error) override;
    bool snapshot_state(const std::string& target, std::string& error) override {
        // With `then_quit` false a guest that was running goes on once its state is on disk.
        return write_state(target, false, error);
    }
    void set_cpu_cap(int percent) override { cpu_limit_.set_cap(percent); }
    bool set_link(bool up) override {
        // "net0" has to match the name of the network device on the emulator's command line;
        // power_up uses the same name.
        return qmp("set_link", std::string("{\"name\": \"net0\", \"up\": ") + (up ? "true" : "false") + "}");
    }
    void end(const std::string& final_state) override;

private:
    bool launch(bool incoming, std::string& error);
    bool wait_for_incoming(std::string& error);
    // Stops the guest, writes its state to `target` and, unless `then_quit`,
    // lets it run again if it ran before.
    bool write_state(const std::string& target, bool then_quit, std::string& error);
    bool qmp(const std::string& command, const std::string& arguments = "");
    // Stops or continues the guest; true when the emulator did.
    bool set_running(bool run) {
        bool done = qmp(run ? "cont" : "stop");
        // Changed only on success, so after a refused command the flag still tells what the guest
        // is really doing.
        if (done) guest_running_ = run;
        return done;
    }
    // True while a 9p request of the guest is being served: its state
    // would be lost with a state written now.
    bool shared_folder_busy();
    void copy_console();
    bool emulator_ended(int& status);
    void stop_emulator();

    const VM_RECORD& vm_;
    const SCENARIO& scenario_;
    const std::string& run_;
    VM_LOG& log_;
    std::string kit_;
    QMP_CLIENT qmp_;
    CPU_LIMIT cpu_limit_;
    bool guest_running_ = false;  // the guest ran when last stepped
    // 0 means there is no child to wait for. It is cleared as soon as the child is reaped, so a
    // process id the system may have given to another process is never signalled.
    int qemu_pid_ = 0;
    // How much of console.txt has already been taken into console_partial_.
    off_t console_offset_ = 0;
    // The start of a line whose line feed has not arrived yet.
    std::string console_partial_;
};

bool REAL_GUEST_MACHINE::qmp(const std::string& command, const std::string& arguments) {
    // A process held stopped for the execution cap could not answer, so it is set going before the
    // command is sent.
    cpu_limit_.resume_process();
    std::string reply, error;
    if (qmp_.execute(command, arguments, reply, error)) return true;
    log_.line("Machine protocol command " + command + " failed: " + error);
    return false;
}

bool REAL_GUEST_MACHINE::launch(bool incoming, std::string& error) {
    QEMU_LAUNCH launch;
    launch.kit = kit_;
    launch.accelerator = choose_accelerator(scenario_, kit_, log_);
    launch.incoming = incoming;
    // The arguments are built from the same copy that prepare_disks was given, so whatever it
    // changes there reaches the emulator while the shared record stays untouched.
    VM_RECORD machine = vm_;
    if (!prepare_disks(machine, run_, error)) return false;
    std::vector<std::string> arguments = qemu_arguments(machine, launch);
    log_.line("Emulator: " + std::string(QEMU_PROGRAM) + " " + join(arguments, " "));
    // Emptied before the start so that text from an earlier run in this folder is not logged as
    // this guest's.
    write_file_atomic(run_ + "/console.txt", "");
    std::vector<std::string> words = {QEMU_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into `words`, which must therefore stay unchanged until execvp. Building
    // them before the fork leaves the child only system calls to make.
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
        // The emulator works in the run folder, which is why relative names such as "state.out" in
        // write_state end up there.
        if (chdir(run_.c_str()) != 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Stored before anything else can fail, so that stop_emulator finds the child even when
    // connecting does not succeed.
    qemu_pid_ = pid;
    cpu_limit_.attach(pid, vm_.cpus);
    cpu_limit_.set_cap(vm_.cpu_cap);
    log_.line("Emulator process " + std::to_string(pid) + ", accelerator " +
               launch.accelerator + ", execution cap by " + cpu_limit_.method());
    // Connecting from the run folder keeps the socket path short.
    if (chdir(run_.c_str()) != 0 || !qmp_.connect("qmp.sock", connect_limit_seconds, error)) {
        // The reason for a failed start usually stands in what the emulator printed, so that text
        // is added to the error.
        std::string emulator_output;
        read_text_file(output, emulator_output);
        error += "; emulator output: " + trim(emulator_output);
        return false;
    }
    return true;
}

bool REAL_GUEST_MACHINE::wait_for_incoming(std::string& error) {
    double deadline = monotonic_seconds() + state_limit_seconds;
    while (monotonic_seconds() < deadline) {
        std::string reply;
        if (!qmp_.execute("query-status", "", reply, error)) return false;
        std::string state = json_string_member(reply, "status");
        // Whatever status other than "inmigrate" is reported counts as loaded. The guest is set
        // going later, by the "cont" in power_up.
        if (state != "inmigrate") return true;
        sleep_seconds(0.1);
    }
    error = "the saved state was not loaded in time";
    return false;
}

bool REAL_GUEST_MACHINE::shared_folder_busy() {
    std::string reply, error;
    // A failed query counts as not busy, so saving does not depend on the emulator knowing this
    // command. The error goes to a local string and does not disturb the caller's.
    if (!qmp_.execute("x-query-virtio", "", reply, error)) return false;
    std::vector<std::string> names = json_string_members(reply, "name");
    std::vector<std::string> paths = json_string_members(reply, "path");
    // Names and paths are paired by position: the first name belongs to the first path, and so on.
    // The shorter list ends the loop.
    for (size_t i = 0; i < names.size() && i < paths.size(); ++i) {
        if (names[i] != "virtio-9p") continue;
        std::string status;
        if (qmp_.execute("x-query-virtio-queue-status",
                         "{\"path\": " + as_json_string(paths[i]) + ", \"queue\": 0}", status, error) &&
            json_number_member(status, "inuse") > 0) {
            return true;
        }
    }
    return false;
}

bool REAL_GUEST_MACHINE::write_state(const std::string& target, bool then_quit,
                                     std::string& error) {
    // The "stop" and "cont" below go straight to qmp_ and leave guest_running_ alone, so it keeps
    // describing the machine's state and not these short interruptions.
    bool was_running = guest_running_;
    std::string part = run_ + "/state.out";
    unlink(part.c_str());
    double retry_until = monotonic_seconds() + shared_mount_retry_seconds;
    std::string reply;
    while (true) {
        cpu_limit_.resume_process();
        // The guest is stopped before the folder is checked; otherwise it could start a new
        // request between the check and the migration.
        if (!qmp_.execute("stop", "", reply, error)) return false;
        bool busy = shared_folder_busy();
        if (busy) {
            error = "the guest's shared folder stayed busy";
        } else if (qmp_.execute("migrate", "{\"uri\": \"exec:cat > state.out\"}", reply, error)) {
            break;
        }
        // Only a busy folder or an error that mentions VirtFS is worth another round; other errors
        // end the attempt at once. With a folder that stays busy, the rounds go on until 30
        // seconds have passed, and then a guest that was running is continued.
        if ((!busy && error.find("VirtFS") == std::string::npos) || monotonic_seconds() > retry_until) {
            if (was_running) qmp_.execute("cont", "", reply, error);
            return false;
        }
        // The guest holds its shared folder just now: let it finish.
        qmp_.execute("cont", "", reply, error);
        // The guest needs running time to finish its request, so a paused guest is continued for
        // this moment too. The next round stops it again.
        sleep_seconds(0.2);
    }
    double deadline = monotonic_seconds() + state_limit_seconds;
    std::string migration;
    // The migrate command returns before the transfer is over, so its status is polled until it
    // reaches one of the three final values or time runs out.
    while (monotonic_seconds() < deadline) {
        if (!qmp_.execute("query-migrate", "", reply, error)) return false;
        migration = json_string_member(reply, "status");
        if (migration == "completed" || migration == "failed" || migration == "cancelled") break;
        sleep_seconds(0.05);
    }
    if (migration != "completed") {
        error = "writing the state ended " + (migration.empty() ? "in a time-out" : migration);
        if (was_running && !then_quit) qmp_.execute("cont", "", reply, error);
        return false;
    }
    // The file is moved only after "completed", so `target` is never given a half-written state.
    if (!move_state_file(part, target)) {
        error = "cannot keep the state file " + target;
        return false;
    }
    // For a save the guest stays stopped, so it cannot run on past the state just written; the
    // emulator itself is ended later by end().
    if (was_running && !then_quit) return qmp_.execute("cont", "", reply, error);
    return true;
}

void REAL_GUEST_MACHINE::copy_console() {
    int fd = open((run_ + "/console.txt").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[8192];
    ssize_t n;
    // Reading at an offset kept by this object lets the file be opened anew on each call and picks
    // up only what was added since.
    while ((n = pread(fd, buffer, sizeof buffer, console_offset_)) > 0) {
        console_offset_ += n;
        console_partial_.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    size_t end;
    // Only whole lines are logged. If one call reads "boo" and the next "ting" with a line feed, a
    // single line "booting" comes out.
    while ((end = console_partial_.find('\n')) != std::string::npos) {
        std::string text = console_text(console_partial_.substr(0, end));
        console_partial_.erase(0, end + 1);
        if (!text.empty()) log_.guest(text);
    }
}

bool REAL_GUEST_MACHINE::emulator_ended(int& status) {
    // With no child left, `status` is not touched; only the call that reaps the process fills it
    // in.
    if (qemu_pid_ <= 0) return true;
    pid_t done = waitpid(qemu_pid_, &status, WNOHANG);
    if (done == qemu_pid_) {
        qemu_pid_ = 0;
        cpu_limit_.release();
        return true;
    }
    return false;
}

void REAL_GUEST_MACHINE::stop_emulator() {
    if (qemu_pid_ <= 0) return;
    std::string reply, error;
    cpu_limit_.resume_process();
    // The result is ignored, since the emulator may be gone already or close the connection while
    // quitting. The loop below decides by the process itself.
    qmp_.execute("quit", "", reply, error, quit_limit_seconds);
    double deadline = monotonic_seconds() + quit_limit_seconds;
    int status = 0;
    while (!emulator_ended(status)) {
        if (monotonic_seconds() > deadline) {
            // SIGKILL cannot be ignored, so the blocking waitpid after it returns and leaves no
            // zombie behind.
            kill(qemu_pid_, SIGKILL);
            waitpid(qemu_pid_, &status, 0);
            qemu_pid_ = 0;
            cpu_limit_.release();
            break;
        }
        sleep_seconds(0.02);
    }
}

bool REAL_GUEST_MACHINE::save_state(std::string& error) {
    std::string target = saved_state_file(vm_);
    make_directories(directory_of(target));
    return write_state(target, true, error);
}

bool REAL_GUEST_MACHINE::power_up(bool from_saved, double, std::string& error) {
    bool incoming = from_saved;
    if (incoming) {
        unlink((run_ + "/state.in").c_str());
        // A hard link avoids copying a large state but fails across file systems, where the
        // symbolic link takes over. If neither can be made, the guest boots afresh and the saved
        // state stays where it is.
        if (link(saved_state_file(vm_).c_str(), (run_ + "/state.in").c_str()) != 0 &&
            symlink(saved_state_file(vm_).c_str(), (run_ + "/state.in").c_str()) != 0) {
            incoming = false;
        }
    }
    if (!launch(incoming, error) || (incoming && !wait_for_incoming(error))) return false;
    std::string reply;
    if (incoming && !qmp_.execute("cont", "", reply, error)) return false;
    // Removed only once the restored guest is running again, because from then on the state is out
    // of date.
    if (incoming) unlink(saved_state_file(vm_).c_str());
    if (!vm_.cable_connected) qmp("set_link", "{\"name\": \"net0\", \"up\": false}");
    return true;
}

GUEST_EVENT_SEEN REAL_GUEST_MACHINE::step(bool running, double, double&, double&) {
    guest_running_ = running;
    GUEST_EVENT_SEEN seen;
    int status = 0;
    // Checked before the console is copied: once the process is known to have ended nothing more
    // can be written, so the copy below catches its last output.
    bool ended = emulator_ended(status);
    copy_console();
    if (!ended) return seen;
    // Exit code 0 is taken as a shutdown by the guest. A nonzero code or death by a signal, where
    // WIFEXITED is false, counts as an abort.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        seen = {GUEST_END::POWEROFF, "Guest requested power off"};
    } else {
        seen = {GUEST_END::ABORT, "The emulator ended unexpectedly, terminating the VM process"};
    }
    return seen;
}

void REAL_GUEST_MACHINE::wait(double until, bool running, double) {
    do {
        cpu_limit_.tick(running);
        // Sleeps no longer than the time left: with a tick of 0.03 seconds and 0.01 remaining it
        // sleeps 0.01. The loop body runs once even when `until` has already passed.
        sleep_seconds(std::min(cpu_limit_.tick_seconds(), until - monotonic_seconds()));
    } while (monotonic_seconds() < until);
}

void REAL_GUEST_MACHINE::end(const std::string& final_state) {
    stop_emulator();
    // Comes after the stop so that lines printed while the guest went down still reach the log.
    copy_console();
    // After "poweroff" or "aborted" an old state must not make can_restore true for the next
    // start. "saved" keeps the file just written, and an empty state leaves it alone.
    if (!final_state.empty() && final_state != "saved") unlink(saved_state_file(vm_).c_str());
}

}  // namespace

std::unique_ptr<MACHINE> make_real_guest_machine(const MACHINE_SETUP& setup, const std::string& kit) {
    return std::unique_ptr<MACHINE>(new REAL_GUEST_MACHINE(setup, kit));
}

}  // namespace vbox_standin
