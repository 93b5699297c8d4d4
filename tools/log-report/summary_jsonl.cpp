#include "tools/log-report/summary_output.h"

#include "tools/log-report/text_out.h"

namespace {

std::string number(double value) {
    return fixed(value, 3);
}

std::string share(long count, long total) {
    return total > 0 ? fixed(static_cast<double>(count) / static_cast<double>(total), 4) : "0";
}

void ends(std::string& out, const char* scope, const std::vector<COUNTED>& rows, long total) {
    for (const COUNTED& c : rows) {
        out += "{\"type\":\"end\",\"scope\":\"" + std::string(scope) + "\",\"end\":" + json_quote(c.label) +
               ",\"count\":" + std::to_string(c.count) + ",\"share\":" + share(c.count, total) + "}\n";
    }
}

void spread(std::string& out, const char* what, const SPREAD& s) {
    out += "{\"type\":\"spread\",\"value\":\"" + std::string(what) + "\",\"tasks\":" + std::to_string(s.tasks);
    if (s.tasks) {
        out += ",\"min\":" + number(s.min) + ",\"p10\":" + number(s.p10) + ",\"median\":" + number(s.median) +
               ",\"p90\":" + number(s.p90) + ",\"max\":" + number(s.max) + ",\"mean\":" + number(s.mean);
    }
    out += "}\n";
}

}  // namespace

std::string summary_jsonl(const SUMMARY& s) {
    std::string out = "{\"type\":\"totals\",\"files\":" + std::to_string(s.files) +
                      ",\"tasks\":" + std::to_string(s.tasks) + ",\"runs\":" + std::to_string(s.runs) +
                      ",\"lines\":" + std::to_string(s.lines) + ",\"not_understood\":" +
                      std::to_string(s.not_understood) + ",\"unreadable_files\":" + std::to_string(s.unreadable_files) +
                      ",\"damaged_files\":" + std::to_string(s.damaged_files) + "}\n";
    ends(out, "task", s.task_ends, s.tasks);
    ends(out, "run", s.run_ends, s.runs);
    for (const COUNTED& v : s.vbox_versions) {
        out += "{\"type\":\"vbox_version\",\"version\":" + json_quote(v.label) + ",\"runs\":" +
               std::to_string(v.count) + ",\"share\":" + share(v.count, s.runs) + "}\n";
    }
    const std::pair<const char*, long> hwvirt[] = {
        {"disabled", s.hwvirt_disabled}, {"in_use", s.hwvirt_in_use}, {"missing", s.hwvirt_missing}};
    for (const auto& h : hwvirt) {
        out += "{\"type\":\"hwvirt\",\"problem\":\"" + std::string(h.first) + "\",\"tasks\":" +
               std::to_string(h.second) + "}\n";
    }
    for (const auto& r : s.runs_per_task) {
        out += "{\"type\":\"runs_per_task\",\"runs\":" + std::to_string(r.first) + ",\"tasks\":" +
               std::to_string(r.second) + "}\n";
    }
    out += "{\"type\":\"restarts\",\"after_temporary_exit\":" + std::to_string(s.restarts_after_temporary) +
           ",\"after_no_end\":" + std::to_string(s.restarts_after_no_end) + "}\n";
    spread(out, "cpu_time", s.cpu_time);
    spread(out, "elapsed_time", s.elapsed_time);
    for (const ERROR_LINE& e : s.errors) {
        out += "{\"type\":\"error_line\",\"line\":" + json_quote(e.line) + ",\"count\":" + std::to_string(e.count) +
               ",\"tasks\":" + std::to_string(e.tasks) + ",\"example\":" + json_quote(e.example) + "}\n";
    }
    return out;
}
