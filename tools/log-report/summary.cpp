#include "tools/log-report/summary.h"

#include <algorithm>
#include <unordered_map>

namespace {

std::vector<COUNTED> sorted(const std::map<std::string, long>& counts) {
    std::vector<COUNTED> out;
    for (const auto& c : counts) out.push_back({c.first, c.second});
    std::stable_sort(out.begin(), out.end(), [](const COUNTED& a, const COUNTED& b) { return a.count > b.count; });
    return out;
}

double quantile(const std::vector<double>& sorted_values, double q) {
    double position = q * static_cast<double>(sorted_values.size() - 1);
    size_t low = static_cast<size_t>(position);
    size_t high = std::min(low + 1, sorted_values.size() - 1);
    double part = position - static_cast<double>(low);
    return sorted_values[low] * (1 - part) + sorted_values[high] * part;
}

SPREAD spread(std::vector<double> values) {
    SPREAD s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.tasks = static_cast<long>(values.size());
    s.min = values.front();
    s.max = values.back();
    s.p10 = quantile(values, 0.1);
    s.median = quantile(values, 0.5);
    s.p90 = quantile(values, 0.9);
    double sum = 0;
    for (double v : values) sum += v;
    s.mean = sum / static_cast<double>(values.size());
    return s;
}

}  // namespace

std::string end_label(const LOGGED_END& end) {
    switch (end.kind) {
    case END_KIND::finish: return "finish, status " + std::to_string(end.status);
    case END_KIND::temporary: return "temporary exit: " + end.reason;
    case END_KIND::job_over: return "returned 197 (job already over)";
    case END_KIND::crash: return "crash: " + end.signal;
    case END_KIND::none: break;
    }
    return "no end (cut short or killed)";
}

double task_elapsed(const TASK& task) {
    double spans = -1;
    for (auto r = task.runs.rbegin(); r != task.runs.rend(); ++r) {
        if (r->elapsed >= 0) return r->elapsed;
    }
    for (const RUN& r : task.runs) {
        if (r.start < 0) continue;
        spans = std::max(spans, 0.0) + (r.last - r.start);
    }
    return spans;
}

double task_cpu_time(const TASK& task) {
    for (auto r = task.runs.rbegin(); r != task.runs.rend(); ++r) {
        if (r->cpu_time >= 0) return r->cpu_time;
    }
    return -1;
}

SUMMARY summarize(const std::vector<TASK>& tasks, long files, long unreadable, long damaged) {
    SUMMARY s;
    s.files = files;
    s.unreadable_files = unreadable;
    s.damaged_files = damaged;
    std::map<std::string, long> run_ends, task_ends, versions;
    struct SEEN {
        long count = 0;
        long tasks = 0;
        size_t first = 0;  // index of the first task holding it
    };
    std::unordered_map<std::string, SEEN> errors;
    std::vector<double> cpu, elapsed;
    for (size_t i = 0; i < tasks.size(); ++i) {
        const TASK& t = tasks[i];
        s.lines += t.lines;
        s.not_understood += t.not_understood;
        if (t.hwvirt & HWVIRT_DISABLED) s.hwvirt_disabled++;
        if (t.hwvirt & HWVIRT_IN_USE) s.hwvirt_in_use++;
        if (t.hwvirt & HWVIRT_MISSING) s.hwvirt_missing++;
        for (const auto& e : t.error_lines) {
            auto inserted = errors.emplace(e.first, SEEN());
            SEEN& seen = inserted.first->second;
            if (inserted.second) seen.first = i;
            seen.count += e.second;
            seen.tasks++;
        }
        if (t.runs.empty()) continue;
        s.tasks++;
        s.runs += static_cast<long>(t.runs.size());
        s.runs_per_task[static_cast<long>(t.runs.size())]++;
        for (size_t r = 0; r < t.runs.size(); ++r) {
            const RUN& run = t.runs[r];
            run_ends[end_label(run.end)]++;
            versions[run.vbox_version.empty() ? "unknown" : run.vbox_version]++;
            if (r == 0) continue;
            // A finish ends its task: a run after it belongs to the next.
            if (t.runs[r - 1].end.kind == END_KIND::temporary) {
                s.restarts_after_temporary++;
            } else {
                s.restarts_after_no_end++;
            }
        }
        task_ends[end_label(t.runs.back().end)]++;
        double c = task_cpu_time(t);
        if (c >= 0) cpu.push_back(c);
        double e = task_elapsed(t);
        if (e >= 0) elapsed.push_back(e);
    }
    s.run_ends = sorted(run_ends);
    s.task_ends = sorted(task_ends);
    s.vbox_versions = sorted(versions);
    s.cpu_time = spread(std::move(cpu));
    s.elapsed_time = spread(std::move(elapsed));
    std::vector<std::pair<const std::string*, const SEEN*>> ranked;
    for (const auto& e : errors) ranked.emplace_back(&e.first, &e.second);
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.second->count != b.second->count) return a.second->count > b.second->count;
        return *a.first < *b.first;
    });
    if (ranked.size() > 10) ranked.resize(10);
    for (const auto& r : ranked) s.errors.push_back({*r.first, r.second->count, r.second->tasks, tasks[r.second->first].file});
    return s;
}
