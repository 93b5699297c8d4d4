// kelpvisor-log-report: the table of how the tasks in many returned logs
// ended, or the timeline of one task's log (see docs/log-report.md).
#include <cstdio>
#include <string>
#include <thread>

#include "tools/log-report/log_files.h"
#include "tools/log-report/report_options.h"
#include "tools/log-report/summary_output.h"
#include "tools/log-report/timeline.h"

namespace {

bool write_all(const std::string& text) {
    return fwrite(text.data(), 1, text.size(), stdout) == text.size() && fflush(stdout) == 0;
}

int table(const REPORT_OPTIONS& options) {
    unsigned jobs = options.jobs ? options.jobs : std::thread::hardware_concurrency();
    std::vector<std::string> files = find_log_files(options.paths);
    LOGS logs = read_logs(files, jobs ? jobs : 1);
    SUMMARY summary = summarize(logs.tasks, logs.files, logs.unreadable, logs.damaged);
    std::string out = options.format == FORMAT::jsonl  ? summary_jsonl(summary)
                      : options.format == FORMAT::html ? summary_html(summary)
                                                       : summary_text(summary);
    if (!write_all(out)) return 1;
    if (logs.files == 0) fprintf(stderr, "kelpvisor-log-report: no log files found\n");
    if (logs.unreadable) fprintf(stderr, "kelpvisor-log-report: %ld files could not be read\n", logs.unreadable);
    return logs.files == 0 || logs.unreadable ? 1 : 0;
}

int timeline(const REPORT_OPTIONS& options) {
    const std::string& file = options.paths[0];
    std::string text;
    if (load_log(file, text) == FILE_STATE::unreadable) {
        fprintf(stderr, "kelpvisor-log-report: cannot read %s\n", file.c_str());
        return 1;
    }
    READ_OPTIONS read;
    read.keep_events = true;
    std::vector<TASK> tasks = read_task_logs(text, file, read);
    CLIENT_RECORD record;
    if (!options.record.empty()) {
        std::string record_text;
        if (load_log(options.record, record_text) == FILE_STATE::unreadable) {
            fprintf(stderr, "kelpvisor-log-report: cannot read %s\n", options.record.c_str());
            return 1;
        }
        record = read_client_record(record_text);
    }
    TIMELINE t = make_timeline(tasks, file, options.record.empty() ? nullptr : &record);
    std::string out = options.format == FORMAT::jsonl  ? timeline_jsonl(t)
                      : options.format == FORMAT::html ? timeline_html(t)
                                                       : timeline_text(t);
    return write_all(out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    REPORT_OPTIONS options;
    std::string error;
    if (!parse_report_options(argc, argv, options, error)) {
        fprintf(stderr, "kelpvisor-log-report: %s\n%s", error.c_str(), REPORT_USAGE);
        return 2;
    }
    if (options.help) return write_all(REPORT_USAGE) ? 0 : 1;
    return options.timeline ? timeline(options) : table(options);
}
