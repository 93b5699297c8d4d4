// Readers of VirtualBox's log files and of the command trace, and the
// relay of the guest's own log lines into the wrapper log.
#include <string>

#include "support/file_util.h"
#include "support/proc_util.h"
#include "support/wrapper_log.h"
#include "vm/number_text.h"
#include "vm/vbox_base.h"

namespace {

// A tail read that (nearly) filled its limit most likely starts in the
// middle of a line.
constexpr unsigned CUT_LINE_SLACK = 115;

int read_log(const std::string& path, std::string& text, bool tail, unsigned max_bytes) {
    if (!path_exists(path.c_str())) return 0;
    int result = read_file_to_string(path.c_str(), text, tail ? max_bytes : 0, tail);
    if (tail && text.size() + CUT_LINE_SLACK >= max_bytes) {
        size_t end = text.find('\n');
        text.erase(0, end == std::string::npos ? std::string::npos : end + 1);
    }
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

int VBOX_BASE::read_vboxsvc_log(std::string& text, bool tail, unsigned max_bytes) {
    return read_log(vbox_user_home + "/VBoxSVC.log", text, tail, max_bytes);
}

int VBOX_BASE::read_vm_log(std::string& text, bool tail, unsigned max_bytes) {
    return read_log(vm_base_name + "/Logs/VBox.log", text, tail, max_bytes);
}

int VBOX_BASE::read_trace_log(std::string& text, bool tail, unsigned max_bytes) {
    return read_log("vbox_trace.txt", text, tail, max_bytes);
}

int VBOX_BASE::read_startup_log(std::string& text, bool tail, unsigned max_bytes) {
    return read_log(vm_base_name + "/Logs/VBoxStartup.log", text, tail, max_bytes);
}

void VBOX_BASE::relay_guest_log() {
    std::string log;
    read_vm_log(log, true, GUEST_LOG_TAIL_BYTES);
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
        if (!newer_than(stamp, last_guest_log_stamp)) continue;
        last_guest_log_stamp = stamp;
        // The guest's text is data: it never becomes a format string.
        wrapper_log("%s", line.c_str() + guest);
    }
}
