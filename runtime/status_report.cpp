// Status reports on status_out: the worker's periodic one (CPU time,
// checkpoint CPU time, the fraction done mapped onto the task's share of
// the work, network and byte counts) and the application's own, whose
// figures pass unchanged. The channel sees one writer at a time, and a
// report the client has not taken yet makes the next one fail.
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "runtime/runtime_state.h"
#include "support/error_codes.h"
#include "support/str_util.h"

namespace {

// The worker's periodic reports and the application's own reports may be
// sent at the same moment; the channel must see one writer at a time.
std::mutex status_out_lock;

void append_format(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

void append_format(char* buffer, size_t size, const char* format, ...) {
    char piece[SHM_CHANNEL_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(piece, sizeof(piece), format, args);
    va_end(args);
    append_bounded(buffer, piece, size);
}

// The figures of a status report and its text.
struct REPORTED {
    double cpu_seconds = -1;
    double checkpoint_cpu_seconds = 0;
    double fraction = 0;
    int other_pid = 0;
    double sent = 0;
    double received = 0;
    char message[SHM_CHANNEL_SIZE] = {};

    bool same_figures(const REPORTED& other) const {
        return cpu_seconds == other.cpu_seconds && checkpoint_cpu_seconds == other.checkpoint_cpu_seconds &&
               fraction == other.fraction && other_pid == other.other_pid && sent == other.sent &&
               received == other.received && other.message[0] != '\0';
    }
};

bool send_status(const char* message) {
    std::lock_guard<std::mutex> guard(status_out_lock);
    return client_channels->status_out.send(message);
}

}  // namespace

bool send_periodic_status(double cpu_seconds, double checkpoint_cpu_seconds) {
    if (standalone_mode || !client_channels) return true;
    char message[SHM_CHANNEL_SIZE] = {};
    append_format(message, sizeof(message),
                  "<current_cpu_time>%e</current_cpu_time>\n<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n",
                  cpu_seconds, checkpoint_cpu_seconds);
    if (want_network) append_bounded(message, "<want_network>1</want_network>\n", sizeof(message));
    double fraction = fraction_done;
    if (fraction >= 0) {
        double start = init_fraction_done_start;
        double end = init_fraction_done_end;
        append_format(message, sizeof(message), "<fraction_done>%e</fraction_done>\n",
                      start + fraction * (end - start));
    }
    double sent = bytes_sent;
    double received = bytes_received;
    if (sent != 0) append_format(message, sizeof(message), "<bytes_sent>%f</bytes_sent>\n", sent);
    if (received != 0) append_format(message, sizeof(message), "<bytes_received>%f</bytes_received>\n", received);
    return send_status(message);
}

int velix_report_status_full(double cpu_seconds, double checkpoint_cpu_seconds, double fraction, int other_pid,
                             double sent, double received) {
    if (standalone_mode || !client_channels) return 0;
    // A program reports once a second and its figures change less often
    // (a VM's CPU time is measured every tenth poll): the text of the same
    // figures as last time, on the same thread, is not made again.
    thread_local REPORTED last;
    REPORTED now{cpu_seconds, checkpoint_cpu_seconds, fraction, other_pid, sent, received, {}};
    if (now.same_figures(last)) return send_status(last.message) ? 0 : E_SYS_WRITE;
    char* message = now.message;
    append_format(message, sizeof(now.message),
                  "<current_cpu_time>%e</current_cpu_time>\n<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n"
                  "<fraction_done>%e</fraction_done>\n",
                  cpu_seconds, checkpoint_cpu_seconds, fraction);
    if (other_pid != 0) append_format(message, sizeof(now.message), "<other_pid>%d</other_pid>\n", other_pid);
    if (sent != 0) append_format(message, sizeof(now.message), "<bytes_sent>%f</bytes_sent>\n", sent);
    if (received != 0) append_format(message, sizeof(now.message), "<bytes_received>%f</bytes_received>\n", received);
    last = now;
    return send_status(message) ? 0 : E_SYS_WRITE;
}

int velix_report_status(double cpu_seconds, double checkpoint_cpu_seconds, double fraction) {
    return velix_report_status_full(cpu_seconds, checkpoint_cpu_seconds, fraction, 0, 0, 0);
}
