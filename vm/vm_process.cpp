// The VM's own process: its id from the VM log, its exit status, the CPU
// time of its process tree and its scheduling priority.
#include <sys/resource.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/error_codes.h"
#include "support/proc_util.h"
#include "support/str_util.h"
#include "vm/vbox_vm.h"

namespace vboxmanage {

namespace {

constexpr const char* PID_MARK = "Process ID: ";

// The log is outside input: only a positive decimal number that fits a
// process id counts; trailing text after the digits is ignored.
bool read_pid(const std::string& text, int& pid) {
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    long long value = strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value <= 0 || value > INT_MAX) return false;
    pid = static_cast<int>(value);
    return true;
}

void set_priority(int pid, int nice_value) {
    if (pid > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice_value);
}

}  // namespace

int VBOX_VM::read_vm_pid() {
    std::string log;
    read_vm_log(log, false, 8192);
    size_t mark = log.find(PID_MARK);
    if (mark == std::string::npos) return E_ABSENT;
    size_t start = mark + strlen(PID_MARK);
    size_t end = log.find('\n', start);
    std::string text = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    trim_spaces(text);
    int pid;
    if (!read_pid(text, pid)) return E_ABSENT;
    facts_.vm_pid = pid;
    return 0;
}

int VBOX_VM::vm_exit_status() {
    int status = 0;
    // Only a known process: 0 or a negative id would wait for any child or
    // a whole process group.
    if (facts_.vm_pid > 0) waitpid(facts_.vm_pid, &status, WNOHANG);
    return status;
}

double VBOX_VM::vm_cpu_seconds() {
    if (facts_.vm_pid > 0) {
        double seconds = cpu_time_of_process_tree(facts_.vm_pid);
        if (seconds > run_.peak_cpu_seconds) run_.peak_cpu_seconds = seconds;
    }
    return run_.peak_cpu_seconds;
}

void VBOX_VM::lower_vm_priority() {
    set_priority(facts_.vm_pid, 10);
}

void VBOX_VM::restore_vm_priority() {
    set_priority(facts_.vm_pid, 0);
}

}  // namespace vboxmanage
