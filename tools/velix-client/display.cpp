#include "tools/velix-client/display.h"

#include <cstdio>

#include "support/proc_util.h"

std::string clock_text(double seconds) {
    if (!(seconds >= 0)) seconds = 0;
    long long tenths = static_cast<long long>(seconds * 10 + 0.5);
    char text[64];
    snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", tenths / 36000, tenths / 600 % 60,
             tenths / 10 % 60, tenths % 10);
    return text;
}

std::string DISPLAY::progress_text(int run, const STATUS_REPORT& report,
                                   double elapsed_seconds) const {
    char fraction[32] = "--";
    if (report.fraction_done >= 0)
        snprintf(fraction, sizeof fraction, "%.2f%%", report.fraction_done * 100);
    char text[256];
    snprintf(text, sizeof text, "run %d  done %s  cpu %s  checkpoint cpu %s  elapsed %s", run,
             fraction, clock_text(report.current_cpu_time).c_str(),
             clock_text(report.checkpoint_cpu_time).c_str(), clock_text(elapsed_seconds).c_str());
    return text;
}

void DISPLAY::event(const std::string& line) {
    if (terminal) {
        printf("\r\033[K%s\n%s", line.c_str(), live_line.c_str());
    } else {
        printf("[%s] %s\n", clock_text(now_seconds() - start).c_str(), line.c_str());
    }
    fflush(stdout);
}

void DISPLAY::progress(int run, const STATUS_REPORT& report, double elapsed_seconds) {
    std::string text = progress_text(run, report, elapsed_seconds);
    if (terminal) {
        live_line = text;
        printf("\r\033[K%s", live_line.c_str());
        fflush(stdout);
        return;
    }
    double now = now_seconds();
    if (now - last_plain_progress < 10) return;
    last_plain_progress = now;
    event(text);
}

void DISPLAY::close_progress() {
    if (terminal && !live_line.empty()) printf("\n");
    live_line.clear();
    fflush(stdout);
}
