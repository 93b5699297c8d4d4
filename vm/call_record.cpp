#include "vm/call_record.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/proc_stat_text.h"
#include "support/proc_util.h"
#include "support/wrapper_log.h"

namespace {

// Every record has this size, so that one write replaces the one before
// whole. Do not change: a record of another size is passed over.
constexpr size_t RECORD_SIZE = 160;
#define RECORD_WRITE_FORMAT "call group=%d after=%.6f before=%.6f limit=%.3f boot=%s"
#define RECORD_READ_FORMAT "call group=%d after=%lf before=%lf limit=%lf boot=%36s"

// The kernel's id of the current boot; empty when it cannot be read.
std::string current_boot_id() {
    char text[PROC_STAT_TEXT_SIZE];
    std::string id = read_stat_text("/proc/sys/kernel/random/boot_id", text) ? text : "";
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

bool read_call_record(CALL_IN_FLIGHT& call) {
    std::string text;
    if (read_file_to_string(CALL_RECORD::FILE_NAME, text, RECORD_SIZE + 1, false) != 0) return false;
    if (text.size() != RECORD_SIZE || text.back() != '\n') return false;
    char boot[37] = {};
    if (sscanf(text.c_str(), RECORD_READ_FORMAT, &call.group, &call.started_after, &call.started_before,
               &call.limit_seconds, boot) != 5) {
        return false;
    }
    std::string boot_id = current_boot_id();
    return call.group > 1 && !boot_id.empty() && boot == boot_id;
}

// The state, process group and start time (clock ticks after boot) of
// `pid` from its stat line: the fields after the command, which ends at
// the line's last ")".
bool read_process_start(int pid, char& state, long long& group, unsigned long long& start_ticks) {
    char stat[PROC_STAT_TEXT_SIZE];
    std::string text = read_stat_text(pid, stat) ? stat : "";
    size_t end = text.rfind(')');
    if (end == std::string::npos || end + 2 >= text.size()) return false;
    const char* p = text.c_str() + end + 2;
    state = *p++;
    // Fields 4 to 22 of the line: parent, group, ..., start time.
    unsigned long long fields[19];
    for (unsigned long long& field : fields) {
        char* next = nullptr;
        errno = 0;
        long long value = strtoll(p, &next, 10);
        if (next == p || errno != 0) return false;
        field = static_cast<unsigned long long>(value);
        p = next;
    }
    group = static_cast<long long>(fields[1]);
    start_ticks = fields[18];
    return true;
}

// The recorded call's process is alive (not a zombie), still leads its
// group, and started between the two recorded moments.
bool call_running(const CALL_IN_FLIGHT& call) {
    char state = 0;
    long long group = 0;
    unsigned long long start_ticks = 0;
    if (!read_process_start(call.group, state, group, start_ticks)) return false;
    if (state == 'Z' || state == 'X' || group != call.group) return false;
    double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    double started = static_cast<double>(start_ticks) * tick;
    return started >= call.started_after - 2 * tick && started <= call.started_before + 2 * tick;
}

// Waits while the call runs, until `deadline` on the boot clock; true when
// it ended.
bool wait_for_call(const CALL_IN_FLIGHT& call, double deadline) {
    for (;;) {
        if (!call_running(call)) return true;
        if (boot_clock_seconds() >= deadline) return false;
        sleep_seconds(0.1);
    }
}

}  // namespace

CALL_RECORD::~CALL_RECORD() {
    if (fd_ >= 0) close(fd_);
}

void CALL_RECORD::note(const CALL_IN_FLIGHT& call) {
    if (fd_ < 0) {
        fd_ = open(FILE_NAME, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) return;
        boot_id_ = current_boot_id();
    }
    char text[RECORD_SIZE + 1];
    int length = snprintf(text, sizeof text, RECORD_WRITE_FORMAT, call.group, call.started_after, call.started_before,
                          call.limit_seconds, boot_id_.c_str());
    if (length < 0 || static_cast<size_t>(length) >= RECORD_SIZE) return;
    memset(text + length, ' ', RECORD_SIZE - 1 - static_cast<size_t>(length));
    text[RECORD_SIZE - 1] = '\n';
    while (pwrite(fd_, text, RECORD_SIZE, 0) < 0 && errno == EINTR) {
    }
}

double boot_clock_seconds() {
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool recorded_call_running(CALL_IN_FLIGHT& call) {
    return read_call_record(call) && call_running(call);
}

void end_recorded_call(double default_limit) {
    CALL_IN_FLIGHT call;
    if (!recorded_call_running(call)) return;
    double limit = call.limit_seconds > 0 ? call.limit_seconds : default_limit;
    double deadline = call.started_after + limit;
    double now = boot_clock_seconds();
    wrapper_log("A VBoxManage call of an earlier run is still running (process group %d, for %.0f s); "
                "waiting up to %.0f s for it to end before the first command.",
                call.group, now - call.started_after, deadline > now ? deadline - now : 0.0);
    if (wait_for_call(call, deadline)) {
        wrapper_log("The earlier run's VBoxManage call has ended.");
        return;
    }
    wrapper_log("The earlier run's VBoxManage call did not end within its time limit; ending its process group.");
    kill(-call.group, SIGKILL);
    if (!wait_for_call(call, boot_clock_seconds() + 10)) {
        wrapper_log("The earlier run's VBoxManage call (process %d) is still there after it was killed.", call.group);
    }
}
