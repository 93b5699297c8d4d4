#include <algorithm>
#include <cstdio>

#include "tools/log-report/html_page.h"
#include "tools/log-report/text_out.h"
#include "tools/log-report/timeline.h"

namespace {

std::string clock(double seconds) {
    long s = static_cast<long>(seconds);
    char text[32];
    snprintf(text, sizeof text, "+%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::string version(const TIMELINE_RUN& r) {
    if (r.kelpvisor_version.empty()) return "no banner";
    return "kelpvisor " + r.kelpvisor_version + (r.build_details ? "" : " (banner without build details)");
}

std::string totals_line(const TIMELINE& t) {
    return std::to_string(t.tasks) + " task" + (t.tasks == 1 ? "" : "s") + ", " + std::to_string(t.runs.size()) +
           (t.runs.size() == 1 ? " run, " : " runs, ") + std::to_string(t.lines) + " lines, " + std::to_string(t.not_understood) + " not understood" +
           (t.has_record ? "; client record: " + std::to_string(t.record_lines_skipped) + " lines skipped" : "");
}

}  // namespace

std::string timeline_text(const TIMELINE& t) {
    std::string out = "Timeline of " + t.file + ": " + totals_line(t) + "\n\nRuns\n";
    for (const TIMELINE_RUN& r : t.runs) {
        out += "  run " + std::to_string(r.number) + " (task " + std::to_string(r.task) + ", process " +
               std::to_string(r.pid) + ") " + clock(r.start) + " to " + clock(r.end) + ", " + version(r) +
               ", VirtualBox " + (r.vbox_version.empty() ? "unknown" : r.vbox_version) +
               (r.vm_name.empty() ? "" : ", VM " + r.vm_name) + "\n      end: " + r.end_label + " (" + r.end_cause +
               ")\n";
    }
    out += "\nEvents\n";
    for (const TIMELINE_ENTRY& e : t.entries) {
        char head[64];
        snprintf(head, sizeof head, "  %-11s run %-3d %-11s ", clock(e.at).c_str(), e.run, e.kind.c_str());
        out += head + e.text + "\n";
    }
    out += "\nCPU time and progress over elapsed time\n";
    if (t.samples.empty()) out += "  no status reports\n";
    for (const SAMPLE& s : t.samples) {
        out += "  elapsed " + fixed(s.elapsed, 1) + " s: CPU time " +
               (s.cpu_time >= 0 ? fixed(s.cpu_time, 1) + " s" : "unknown") + ", done " +
               (s.fraction_done >= 0 ? fixed(100 * s.fraction_done, 1) + "%" : "unknown") + "\n";
    }
    return out;
}

std::string timeline_jsonl(const TIMELINE& t) {
    std::string out = "{\"type\":\"timeline\",\"file\":" + json_quote(t.file) + ",\"tasks\":" + std::to_string(t.tasks) +
                      ",\"runs\":" + std::to_string(t.runs.size()) + ",\"lines\":" + std::to_string(t.lines) +
                      ",\"not_understood\":" + std::to_string(t.not_understood) +
                      ",\"record\":" + (t.has_record ? "true" : "false") + "}\n";
    for (const TIMELINE_RUN& r : t.runs) {
        out += "{\"type\":\"run\",\"run\":" + std::to_string(r.number) + ",\"task\":" + std::to_string(r.task) +
               ",\"pid\":" + std::to_string(r.pid) + ",\"start\":" + fixed(r.start, 3) + ",\"end\":" +
               fixed(r.end, 3) + ",\"kelpvisor_version\":" + json_quote(r.kelpvisor_version) +
               ",\"build_details\":" + (r.build_details ? "true" : "false") +
               ",\"vbox_version\":" + json_quote(r.vbox_version) + ",\"vm\":" + json_quote(r.vm_name) +
               ",\"end_label\":" + json_quote(r.end_label) + ",\"cause\":" + json_quote(r.end_cause) + "}\n";
    }
    for (const TIMELINE_ENTRY& e : t.entries) {
        out += "{\"type\":\"entry\",\"at\":" + fixed(e.at, 3) + ",\"run\":" + std::to_string(e.run) +
               ",\"kind\":" + json_quote(e.kind) + ",\"text\":" + json_quote(e.text) +
               ",\"from\":" + (e.from_record ? "\"record\"" : "\"log\"") + "}\n";
    }
    for (const SAMPLE& s : t.samples) {
        out += "{\"type\":\"sample\",\"elapsed\":" + fixed(s.elapsed, 3) + ",\"cpu_time\":" + fixed(s.cpu_time, 3) +
               ",\"fraction_done\":" + fixed(s.fraction_done, 4) + "}\n";
    }
    return out;
}

std::string timeline_html(const TIMELINE& t) {
    std::string body = "<p>" + html_escape(t.file + ": " + totals_line(t)) + "</p>\n<h2>Runs</h2>\n";
    double span = 0;
    for (const TIMELINE_RUN& r : t.runs) span = std::max(span, r.end);
    std::vector<BAR> bars;
    std::string runs;
    for (const TIMELINE_RUN& r : t.runs) {
        bars.push_back({"run " + std::to_string(r.number) + ": " + r.end_label, std::max(r.end - r.start, 0.0),
                        fixed(r.end - r.start, 0) + " s from " + clock(r.start)});
        runs += "<p><b>Run " + std::to_string(r.number) + "</b> " +
                html_escape("(task " + std::to_string(r.task) + ", process " + std::to_string(r.pid) + "): ");
        runs += html_escape(clock(r.start) + " to " + clock(r.end) + "; " + version(r) + "; VirtualBox " +
                            (r.vbox_version.empty() ? "unknown" : r.vbox_version) +
                            (r.vm_name.empty() ? "" : "; VM " + r.vm_name)) +
                "<br>" + html_escape("End: " + r.end_label + " (" + r.end_cause + ")") + "</p>\n";
    }
    body += svg_bars(bars) + runs;
    SERIES cpu{"CPU time (s)", "#d0543a", {}, 0}, done{"fraction done", "#2f9e44", {}, 1};
    for (const SAMPLE& s : t.samples) {
        if (s.cpu_time >= 0) cpu.points.push_back({s.elapsed, s.cpu_time});
        if (s.fraction_done >= 0) done.points.push_back({s.elapsed, s.fraction_done});
    }
    body += "<h2>CPU time and progress over elapsed time</h2>\n";
    body += t.samples.empty() ? "<p>no status reports</p>\n" : svg_lines({cpu, done}, "elapsed time (s)");
    std::vector<std::vector<std::string>> entries;
    for (const TIMELINE_ENTRY& e : t.entries) {
        entries.push_back({clock(e.at), std::to_string(e.run), e.kind, e.text});
    }
    body += "<h2>Events</h2>\n" + html_table({"time", "run", "what", ""}, entries);
    return html_page("kelpvisor task timeline", body);
}
