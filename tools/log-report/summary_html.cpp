#include "tools/log-report/html_page.h"
#include "tools/log-report/summary_output.h"
#include "tools/log-report/text_out.h"

namespace {

std::string share(long count, long total) {
    return total > 0 ? fixed(100.0 * static_cast<double>(count) / static_cast<double>(total), 1) + "%" : "-";
}

std::string counted(const std::vector<COUNTED>& rows, long total, const char* unit) {
    std::vector<BAR> bars;
    for (const COUNTED& c : rows) {
        bars.push_back({c.label, static_cast<double>(c.count), std::to_string(c.count) + " " + unit + ", " +
                                                                   share(c.count, total)});
    }
    return svg_bars(bars);
}

std::vector<std::string> spread_row(const char* what, const SPREAD& s) {
    if (s.tasks == 0) return {what, "0", "-", "-", "-", "-", "-", "-"};
    return {what,
            std::to_string(s.tasks),
            fixed(s.min, 0),
            fixed(s.p10, 0),
            fixed(s.median, 0),
            fixed(s.p90, 0),
            fixed(s.max, 0),
            fixed(s.mean, 0)};
}

}  // namespace

std::string summary_html(const SUMMARY& s) {
    std::string body = "<p>" + std::to_string(s.files) + " files, " + std::to_string(s.tasks) + " tasks, " +
                       std::to_string(s.runs) + " runs; " + std::to_string(s.lines) + " lines, " +
                       std::to_string(s.not_understood) + " not understood; " + std::to_string(s.unreadable_files) +
                       " unreadable files, " + std::to_string(s.damaged_files) + " damaged gzip files.</p>\n";
    body += "<h2>How the tasks ended (each task's last run)</h2>\n" + counted(s.task_ends, s.tasks, "tasks");
    body += "<h2>How the runs ended</h2>\n" + counted(s.run_ends, s.runs, "runs");
    body += "<h2>VirtualBox versions</h2>\n" + counted(s.vbox_versions, s.runs, "runs");
    body += "<h2>Hardware acceleration problems</h2>\n" +
            svg_bars({{"VT-x/AMD-V disabled", static_cast<double>(s.hwvirt_disabled),
                       std::to_string(s.hwvirt_disabled) + " tasks"},
                      {"held by another hypervisor", static_cast<double>(s.hwvirt_in_use),
                       std::to_string(s.hwvirt_in_use) + " tasks"},
                      {"missing", static_cast<double>(s.hwvirt_missing), std::to_string(s.hwvirt_missing) + " tasks"}});
    std::vector<BAR> runs;
    for (const auto& r : s.runs_per_task) {
        runs.push_back({std::to_string(r.first) + (r.first == 1 ? " run" : " runs"), static_cast<double>(r.second),
                        std::to_string(r.second) + " tasks, " + share(r.second, s.tasks)});
    }
    body += "<h2>Runs per task</h2>\n" + svg_bars(runs);
    body += "<p>Restarts: " + std::to_string(s.restarts_after_temporary) + " after a temporary exit, " +
            std::to_string(s.restarts_after_no_end) + " after a crash or a run without an end.</p>\n";
    body += "<h2>Time per task (seconds)</h2>\n" +
            html_table({"", "tasks", "min", "10%", "median", "90%", "max", "mean"},
                       {spread_row("CPU time", s.cpu_time), spread_row("elapsed time", s.elapsed_time)});
    std::vector<std::vector<std::string>> errors;
    for (const ERROR_LINE& e : s.errors) {
        errors.push_back({std::to_string(e.count), std::to_string(e.tasks), e.line, e.example});
    }
    body += "<h2>Most common error lines</h2>\n" + html_table({"times", "tasks", "line", "example"}, errors);
    return html_page("kelpvisor log report", body);
}
