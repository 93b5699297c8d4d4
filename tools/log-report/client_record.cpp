#include "tools/log-report/client_record.h"

#include <cstdlib>
#include <cstring>

namespace {

// The value of the top-level `"key":` in the flat object `line`: a string
// unescaped (escapes other than \" \\ \n kept as they are), or a number's
// text. Empty when absent.
bool field(std::string_view line, const char* key, std::string& value) {
    std::string pattern = std::string("\"") + key + "\":";
    size_t at = line.find(pattern);
    if (at == std::string_view::npos) return false;
    at += pattern.size();
    value.clear();
    if (at < line.size() && line[at] == '"') {
        for (size_t i = at + 1; i < line.size(); ++i) {
            char c = line[i];
            if (c == '"') return true;
            if (c == '\\' && i + 1 < line.size()) {
                char e = line[++i];
                value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                continue;
            }
            value += c;
            if (value.size() > 300) return true;
        }
        return false;
    }
    size_t end = at;
    while (end < line.size() && line[end] != ',' && line[end] != '}') ++end;
    value = std::string(line.substr(at, end - at));
    return !value.empty();
}

double number(std::string_view line, const char* key) {
    std::string value;
    if (!field(line, key, value)) return -1;
    char* end = nullptr;
    double d = strtod(value.c_str(), &end);
    return end != value.c_str() && d >= 0 && d < 1e12 ? d : -1;
}

std::string text_of(std::string_view line, const std::string& event) {
    std::string a, b;
    if (event == "command") {
        field(line, "command", a);
        field(line, "argument", b);
        return "client: " + a + (b.empty() ? "" : " " + b);
    }
    if (event == "trickle_up") {
        field(line, "variety", a);
        return "trickle up received" + (a.empty() ? "" : ": " + a);
    }
    if (event == "upload") {
        field(line, "name", a);
        field(line, "status", b);
        return "upload " + a + (b.empty() ? "" : ", status " + b);
    }
    if (event == "run_end") {
        field(line, "outcome", a);
        field(line, "exit_status", b);
        std::string reason;
        field(line, "reason", reason);
        return "client saw the run end: " + a + ", exit status " + b + (reason.empty() ? "" : ", " + reason);
    }
    if (event == "restart_wait") {
        field(line, "seconds", a);
        return "client waits " + a + " s before the next run";
    }
    return event;
}

}  // namespace

CLIENT_RECORD read_client_record(std::string_view text) {
    CLIENT_RECORD record;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        RECORD_EVENT e;
        std::string run;
        e.t = number(line, "t");
        if (line[0] != '{' || e.t < 0 || !field(line, "event", e.event) || !field(line, "run", run)) {
            record.skipped++;
            continue;
        }
        e.run = atoi(run.c_str());
        e.text = text_of(line, e.event);
        if (e.event == "status") {
            e.cpu_time = number(line, "current_cpu_time");
            e.fraction_done = number(line, "fraction_done");
            e.elapsed = number(line, "elapsed");
        } else if (e.event == "run_end") {
            e.wall_seconds = number(line, "wall_seconds");
        }
        record.events.push_back(std::move(e));
    }
    return record;
}
