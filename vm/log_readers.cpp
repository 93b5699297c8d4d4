// Readers of VirtualBox's log files and of the command trace, and the
// relay of the guest's own log lines into the wrapper log.
#include <string>

#include "support/error_codes.h"
#include "support/proc_util.h"
#include "support/wrapper_log.h"
#include "vm/number_text.h"
#include "vm/vbox_vm.h"

namespace vboxmanage {

namespace {

// A tail read that (nearly) filled its limit most likely starts in the
// middle of a line.
constexpr unsigned CUT_LINE_SLACK = 115;

// The text a reader gives from `bytes`, the file's end of at most
// `max_bytes`: up to its first NUL, without a first line that a tail read
// probably cut.
std::string tail_text(const std::string& bytes, unsigned max_bytes) {
    size_t from = bytes.size() > max_bytes ? bytes.size() - max_bytes : 0;
    std::string text = bytes.substr(from, bytes.find('\0', from) - from);
    if (text.size() + CUT_LINE_SLACK >= max_bytes) {
        size_t end = text.find('\n');
        text.erase(0, end == std::string::npos ? std::string::npos : end + 1);
    }
    return text;
}

// A missing file leaves `text` as it was; an unreadable one empties it.
int read_log(const std::string& path, std::string& text, bool tail, unsigned max_bytes) {
    std::string bytes;
    int result = read_file_bytes(path.c_str(), bytes, tail ? max_bytes : 0, tail);
    if (result == E_ABSENT) return 0;
    text = tail ? tail_text(bytes, max_bytes) : bytes.substr(0, bytes.find('\0'));
    return result;
}

bool newer_than(const GUEST_LOG_STAMP& a, const GUEST_LOG_STAMP& b) {
    if (a.hours != b.hours) return a.hours > b.hours;
    if (a.minutes != b.minutes) return a.minutes > b.minutes;
    if (a.seconds != b.seconds) return a.seconds > b.seconds;
    return a.fraction > b.fraction;
}

constexpr unsigned GUEST_LOG_TAIL_BYTES = 16384;

}  // namespace

int VBOX_VM::read_vboxsvc_log(std::string& text, bool tail, unsigned max_bytes) {
    return read_log(run_.vbox_user_home + "/VBoxSVC.log", text, tail, max_bytes);
}

int VBOX_VM::read_vm_log(std::string& text, bool tail, unsigned max_bytes) {
    return read_log(vm_log_path(), text, tail, max_bytes);
}

int VBOX_VM::read_trace_log(std::string& text, bool tail, unsigned max_bytes) {
    return read_log("vbox_trace.txt", text, tail, max_bytes);
}

int VBOX_VM::read_startup_log(std::string& text, bool tail, unsigned max_bytes) {
    return read_log(settings_.vm_base_name + "/Logs/VBoxStartup.log", text, tail, max_bytes);
}

void VBOX_VM::refresh_vm_log() {
    // One read of the log's end serves both: the tail the classifiers see
    // is the end of the relay's longer one.
    FILE_END end;
    int result = read_file_end(vm_log_path().c_str(), GUEST_LOG_TAIL_BYTES, end);
    if (result == E_ABSENT) {
        state_watch_.saw_vm_log(VM_LOG_READ::absent, end);
        return;
    }
    state_watch_.saw_vm_log(result == 0 ? VM_LOG_READ::read : VM_LOG_READ::unreadable, end);
    run_.vm_log_tail = tail_text(end.bytes, VM_LOG_TAIL_BYTES);
    relay_guest_lines(tail_text(end.bytes, GUEST_LOG_TAIL_BYTES));
}

std::string VBOX_VM::vm_log_path() const {
    return settings_.vm_base_name + "/Logs/VBox.log";
}

void VBOX_VM::relay_guest_lines(const std::string& log) {
    // Until this run has started the VM, the log is an earlier run's, whose
    // guest lines that run relayed already.
    if (!run_.launched_ok) return;
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = log.substr(start, end - start);
        size_t guest = line.find("Guest Log:");
        if (guest == std::string::npos) continue;
        int parts[4];
        if (!read_separated_ints(line.c_str(), "::.", parts)) continue;
        GUEST_LOG_STAMP stamp;
        stamp.hours = parts[0];
        stamp.minutes = parts[1];
        stamp.seconds = parts[2];
        stamp.fraction = parts[3];
        if (!newer_than(stamp, run_.last_guest_log_stamp)) continue;
        run_.last_guest_log_stamp = stamp;
        // The guest's text is data: it never becomes a format string.
        wrapper_log("%s", line.c_str() + guest);
    }
}

}  // namespace vboxmanage
