#include "tools/log-report/summary_output.h"

#include <cstdio>

#include "tools/log-report/text_out.h"

namespace {

std::string share(long count, long total) {
    return total > 0 ? fixed(100.0 * static_cast<double>(count) / static_cast<double>(total), 1) + "%" : "-";
}

void counted_section(std::string& out, const char* title, const char* unit, const std::vector<COUNTED>& rows,
                     long total) {
    char line[512];
    snprintf(line, sizeof line, "\n%s\n  %8s  %6s  %s\n", title, unit, "share", "end");
    out += line;
    for (const COUNTED& c : rows) {
        snprintf(line, sizeof line, "  %8ld  %6s  ", c.count, share(c.count, total).c_str());
        out += line;
        out += c.label + "\n";
    }
}

void spread_line(std::string& out, const char* what, const SPREAD& s, long tasks) {
    char line[512];
    if (s.tasks == 0) {
        snprintf(line, sizeof line, "  %-13s no task reported it\n", what);
    } else {
        snprintf(line, sizeof line,
                 "  %-13s %ld of %ld tasks: min %.0f, 10%% %.0f, median %.0f, 90%% %.0f, max %.0f, mean %.0f\n",
                 what, s.tasks, tasks, s.min, s.p10, s.median, s.p90, s.max, s.mean);
    }
    out += line;
}

}  // namespace

std::string summary_text(const SUMMARY& s) {
    std::string out;
    char line[512];
    snprintf(line, sizeof line, "kelpvisor log report: %ld files, %ld tasks, %ld runs\n", s.files, s.tasks, s.runs);
    out += line;
    snprintf(line, sizeof line, "lines: %ld, not understood: %ld (%s); unreadable files: %ld, damaged gzip files: %ld\n",
             s.lines, s.not_understood, share(s.not_understood, s.lines).c_str(), s.unreadable_files,
             s.damaged_files);
    out += line;
    counted_section(out, "How the tasks ended (each task's last run)", "tasks", s.task_ends, s.tasks);
    counted_section(out, "How the runs ended", "runs", s.run_ends, s.runs);

    out += "\nVirtualBox versions\n";
    for (const COUNTED& v : s.vbox_versions) {
        snprintf(line, sizeof line, "  %8ld runs  %6s  %s\n", v.count, share(v.count, s.runs).c_str(), v.label.c_str());
        out += line;
    }
    snprintf(line, sizeof line,
             "\nHardware acceleration problems (tasks)\n  %8ld  VT-x/AMD-V disabled\n  %8ld  held by another "
             "hypervisor\n  %8ld  missing\n",
             s.hwvirt_disabled, s.hwvirt_in_use, s.hwvirt_missing);
    out += line;

    out += "\nRuns per task\n";
    for (const auto& r : s.runs_per_task) {
        snprintf(line, sizeof line, "  %8ld tasks  %6s  %ld run%s\n", r.second, share(r.second, s.tasks).c_str(),
                 r.first, r.first == 1 ? "" : "s");
        out += line;
    }
    snprintf(line, sizeof line,
             "Restarts: %ld after a temporary exit, %ld after a crash or a run without an end (%s per task)\n",
             s.restarts_after_temporary, s.restarts_after_no_end,
             s.tasks ? fixed(static_cast<double>(s.restarts_after_temporary + s.restarts_after_no_end) /
                                 static_cast<double>(s.tasks),
                             2)
                           .c_str()
                     : "-");
    out += line;

    out += "\nTime per task (seconds)\n";
    spread_line(out, "CPU time", s.cpu_time, s.tasks);
    spread_line(out, "elapsed time", s.elapsed_time, s.tasks);

    out += "\nMost common error lines\n";
    if (s.errors.empty()) out += "  none\n";
    for (const ERROR_LINE& e : s.errors) {
        snprintf(line, sizeof line, "  %8ld times in %ld tasks, e.g. ", e.count, e.tasks);
        out += line + e.example + "\n      " + e.line + "\n";
    }
    return out;
}
