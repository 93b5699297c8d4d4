#include "tools/log-report/timeline.h"

#include <algorithm>
#include <map>

#include "tools/log-report/summary.h"

namespace {

// What an event without a text of its own says.
const char* default_text(EVENT_KIND kind) {
    switch (kind) {
    case EVENT_KIND::checkpoint: return "snapshot taken";
    case EVENT_KIND::restore: return "restored from the last snapshot";
    case EVENT_KIND::suspend: return "VM paused";
    case EVENT_KIND::resume: return "VM running again";
    case EVENT_KIND::trickle: return "trickle-up sent";
    default: return "";
    }
}

const char* kind_name(EVENT_KIND kind) {
    switch (kind) {
    case EVENT_KIND::vm_state: return "vm state";
    case EVENT_KIND::checkpoint: return "checkpoint";
    case EVENT_KIND::restore: return "restore";
    case EVENT_KIND::suspend: return "suspend";
    case EVENT_KIND::resume: return "resume";
    case EVENT_KIND::trickle: return "trickle";
    case EVENT_KIND::upload: return "upload";
    case EVENT_KIND::end: return "end";
    case EVENT_KIND::cpu_time:
    case EVENT_KIND::elapsed: break;
    }
    return "";
}

bool shown(const std::string& event) {
    return event == "command" || event == "trickle_up" || event == "upload" || event == "run_end" ||
           event == "restart_wait";
}

// The record's events placed on the log's time axis: each record run is
// shifted so that its start meets the log's run of the same number.
void add_record(TIMELINE& t, const CLIENT_RECORD& record) {
    std::map<int, double> offsets;
    for (const RECORD_EVENT& e : record.events) {
        if (e.event != "run_start" || e.run < 1) continue;
        if (static_cast<size_t>(e.run) <= t.runs.size()) offsets[e.run] = t.runs[e.run - 1].start - e.t;
    }
    double earlier_runs = 0;
    double offset = 0;
    for (const RECORD_EVENT& e : record.events) {
        auto o = offsets.find(e.run);
        if (o != offsets.end()) offset = o->second;
        if (e.event == "status" && e.elapsed >= 0) {
            t.samples.push_back({earlier_runs + e.elapsed, e.cpu_time, e.fraction_done});
        } else if (e.event == "run_end" && e.wall_seconds >= 0) {
            earlier_runs += e.wall_seconds;
        }
        if (shown(e.event)) t.entries.push_back({e.t + offset, e.run, "client", e.text, true});
    }
}

}  // namespace

TIMELINE make_timeline(const std::vector<TASK>& tasks, const std::string& file, const CLIENT_RECORD* record) {
    TIMELINE t;
    t.file = file;
    double origin = -1;
    for (const TASK& task : tasks) {
        for (const RUN& r : task.runs) {
            if (r.start >= 0 && (origin < 0 || r.start < origin)) origin = r.start;
        }
    }
    if (origin < 0) origin = 0;
    int task_number = 0;
    for (const TASK& task : tasks) {
        t.lines += task.lines;
        t.not_understood += task.not_understood;
        if (task.runs.empty()) continue;
        ++task_number;
        double last_elapsed = -1;
        for (const RUN& r : task.runs) {
            TIMELINE_RUN run;
            run.number = static_cast<int>(t.runs.size()) + 1;
            run.task = task_number;
            run.pid = r.pid;
            double previous_end = t.runs.empty() ? 0 : t.runs.back().end;
            run.start = r.start >= 0 ? r.start - origin : previous_end;
            run.end = r.last >= 0 ? r.last - origin : run.start;
            run.kelpvisor_version = r.kelpvisor_version;
            run.build_details = r.build_details;
            run.vbox_version = r.vbox_version;
            run.vm_name = r.vm_name;
            run.end_label = end_label(r.end);
            run.end_cause = r.end.cause;
            t.entries.push_back({run.start, run.number, "start",
                                 "run " + std::to_string(run.number) + " of task " + std::to_string(task_number) +
                                     " (process " + std::to_string(r.pid) + ")"});
            for (const LOG_EVENT& e : r.events) {
                double at = e.time >= 0 ? e.time - origin : run.start;
                if (e.kind == EVENT_KIND::elapsed) {
                    last_elapsed = e.value;
                } else if (e.kind == EVENT_KIND::cpu_time) {
                    if (!record) t.samples.push_back({std::max(last_elapsed, 0.0), e.value, -1});
                } else {
                    std::string text = e.kind == EVENT_KIND::end ? run.end_label + " (" + run.end_cause + ")"
                                       : e.text.empty()           ? default_text(e.kind)
                                                                  : e.text;
                    t.entries.push_back({at, run.number, kind_name(e.kind), text});
                }
            }
            t.runs.push_back(run);
        }
    }
    t.tasks = task_number;
    if (record) {
        t.has_record = true;
        t.record_lines_skipped = record->skipped;
        add_record(t, *record);
    }
    std::stable_sort(t.entries.begin(), t.entries.end(),
                     [](const TIMELINE_ENTRY& a, const TIMELINE_ENTRY& b) { return a.at < b.at; });
    std::stable_sort(t.samples.begin(), t.samples.end(),
                     [](const SAMPLE& a, const SAMPLE& b) { return a.elapsed < b.elapsed; });
    return t;
}
