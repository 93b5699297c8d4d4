#include "tools/vbox-standin/vm_runtime.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/vbox-standin/text_util.h"

namespace vbox_standin {
namespace {

// A spawned process that has not reported its pid after this long is dead.
constexpr double spawn_grace_seconds = 30;

bool read_key_values(const std::string& path,
                     void (*apply)(void*, const std::string&, const std::string&), void* target) {
    std::string text;
    if (!read_text_file(path, text)) return false;
    for (const std::string& line : split(text, '\n')) {
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        apply(target, line.substr(0, equals), unescape_value(line.substr(equals + 1)));
    }
    return true;
}

void apply_status(void* target, const std::string& key, const std::string& value) {
    VM_STATUS& s = *static_cast<VM_STATUS*>(target);
    if (key == "pid")
        s.pid = atoi(value.c_str());
    else if (key == "state")
        s.state = value;
    else if (key == "clock")
        s.clock = atof(value.c_str());
    else if (key == "rx")
        s.rx_bytes = atof(value.c_str());
    else if (key == "tx")
        s.tx_bytes = atof(value.c_str());
    else if (key == "ack")
        s.ack = atoll(value.c_str());
    else if (key == "spawned")
        s.spawned = atof(value.c_str());
}

void apply_request(void* target, const std::string& key, const std::string& value) {
    CONTROL_REQUEST& r = *static_cast<CONTROL_REQUEST*>(target);
    if (key == "sequence")
        r.sequence = atoll(value.c_str());
    else if (key == "command")
        r.command = value;
    else if (key == "value")
        r.value = value;
}

bool status_means_alive(const VM_STATUS& status) {
    if (status.pid == 0) return wall_seconds() - status.spawned < spawn_grace_seconds;
    return process_running(status.pid);
}

}  // namespace

bool read_vm_status(const std::string& run_dir, VM_STATUS& status) {
    status = VM_STATUS();
    return read_key_values(run_dir + "/status", apply_status, &status);
}

bool write_vm_status(const std::string& run_dir, const VM_STATUS& s) {
    char text[512];
    snprintf(text, sizeof text,
             "pid=%d\nstate=%s\nclock=%.3f\nrx=%.0f\ntx=%.0f\nack=%lld\nspawned=%.3f\n", s.pid,
             escape_value(s.state).c_str(), s.clock, s.rx_bytes, s.tx_bytes, s.ack, s.spawned);
    return write_file_atomic(run_dir + "/status", text);
}

bool read_control_request(const std::string& run_dir, CONTROL_REQUEST& request) {
    request = CONTROL_REQUEST();
    return read_key_values(run_dir + "/control", apply_request, &request) &&
           !request.command.empty();
}

bool process_running(int pid) {
    if (pid <= 0) return false;
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    std::string stat;
    if (!read_text_file("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
    size_t close_paren = stat.rfind(')');
    return close_paren == std::string::npos || close_paren + 2 >= stat.size() ||
           (stat[close_paren + 2] != 'Z' && stat[close_paren + 2] != 'X');
}

OBSERVED_STATE observe_machine(const REGISTRY& registry, VM_RECORD& vm) {
    OBSERVED_STATE observed;
    std::string run = registry.run_dir(vm.uuid);
    if (!is_directory(run)) {
        observed.state = vm.state;
        return observed;
    }
    VM_STATUS status;
    if (read_vm_status(run, status) && status_means_alive(status)) {
        observed.state = status.state;
        observed.running = true;
        observed.status = status;
        return observed;
    }
    // The process is gone without tidying up after itself.
    VM_RECORD fresh;
    if (registry.load_machine(vm.uuid, fresh)) vm = fresh;
    if (is_directory(run)) {
        vm.state = "aborted";
        registry.save_machine(vm);
        remove_tree(run);
    }
    observed.state = vm.state;
    return observed;
}

bool send_control(const REGISTRY& registry, const std::string& uuid, const std::string& command,
                  const std::string& value, double limit_seconds) {
    std::string run = registry.run_dir(uuid);
    int lock = lock_file_blocking(registry.home() + "/standin/run/" + uuid + ".control-lock");
    VM_STATUS status;
    bool ok = false;
    if (read_vm_status(run, status) && status_means_alive(status)) {
        long long sequence = status.ack + 1;
        std::string text = "sequence=" + std::to_string(sequence) +
                           "\ncommand=" + escape_value(command) + "\nvalue=" + escape_value(value) +
                           "\n";
        if (write_file_atomic(run + "/control", text)) {
            double deadline = monotonic_seconds() + limit_seconds;
            while (monotonic_seconds() < deadline) {
                if (!read_vm_status(run, status) || !status_means_alive(status)) {
                    // Gone: a power-off or save finishes by ending the process.
                    ok = !is_directory(run) || !path_exists(run + "/control");
                    break;
                }
                if (status.ack >= sequence) {
                    ok = true;
                    break;
                }
                sleep_for(0.02);
            }
        }
    }
    unlock_file(lock);
    return ok;
}

bool wait_for_vm_exit(const REGISTRY& registry, const std::string& uuid, double limit_seconds) {
    std::string run = registry.run_dir(uuid);
    double deadline = monotonic_seconds() + limit_seconds;
    while (monotonic_seconds() < deadline) {
        VM_STATUS status;
        if (!is_directory(run)) return true;
        if (read_vm_status(run, status) && !status_means_alive(status)) return true;
        sleep_for(0.02);
    }
    return false;
}

bool wait_for_vm_state(const REGISTRY& registry, const std::string& uuid, const std::string& state,
                       double limit_seconds) {
    std::string run = registry.run_dir(uuid);
    double deadline = monotonic_seconds() + limit_seconds;
    while (monotonic_seconds() < deadline) {
        VM_STATUS status;
        if (!is_directory(run)) return true;
        if (read_vm_status(run, status) && (status.state == state || !status_means_alive(status)))
            return true;
        sleep_for(0.02);
    }
    return false;
}

}  // namespace vbox_standin
