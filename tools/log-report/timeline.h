// One task's log (all its runs, or the runs of the tasks a joined log
// holds) as a timeline, with the client's record.jsonl when given: when
// each run started and ended and how, the VM's states, checkpoints,
// suspensions, trickles and uploads, and CPU time and progress over the
// task's elapsed time.
#pragma once

#include <string>
#include <vector>

#include "tools/log-report/client_record.h"
#include "tools/log-report/task_log.h"

struct TIMELINE_RUN {
    int number = 0;  // from 1, over all tasks of the log
    int task = 0;    // from 1
    long pid = 0;
    double start = 0, end = 0;  // seconds since the log's first stamp
    std::string kelpvisor_version;  // empty: no banner
    bool build_details = false;
    std::string vbox_version;
    std::string vm_name;
    std::string end_label;  // as the table groups it
    std::string end_cause;
};

struct TIMELINE_ENTRY {
    double at = 0;  // seconds since the log's first stamp
    int run = 0;
    std::string kind;  // "vm state", "checkpoint", "suspend", "client", ...
    std::string text;
    bool from_record = false;
};

struct SAMPLE {
    double elapsed;   // the task's elapsed seconds
    double cpu_time;  // seconds, -1 unknown
    double fraction_done;  // 0..1, -1 unknown
};

struct TIMELINE {
    std::string file;
    long tasks = 0;
    long lines = 0;
    long not_understood = 0;
    bool has_record = false;
    long record_lines_skipped = 0;
    std::vector<TIMELINE_RUN> runs;
    std::vector<TIMELINE_ENTRY> entries;  // in time order
    std::vector<SAMPLE> samples;          // in elapsed order
};

// `tasks` read from `file` with READ_OPTIONS::keep_events, and the record
// when `record` is non-null.
TIMELINE make_timeline(const std::vector<TASK>& tasks, const std::string& file, const CLIENT_RECORD* record);

std::string timeline_text(const TIMELINE& timeline);
// JSON lines: "timeline" (totals), then "run", "entry" and "sample" lines.
std::string timeline_jsonl(const TIMELINE& timeline);
std::string timeline_html(const TIMELINE& timeline);
