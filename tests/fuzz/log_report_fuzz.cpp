// The log report's readers on any bytes: the input as a returned log (and,
// when it is gzip, unpacked) read into tasks with their events, then the
// table, a timeline with the input also read as the client's record, and
// every output form.
#include <cstdint>
#include <string>

#include "tools/log-report/client_record.h"
#include "tools/log-report/gunzip.h"
#include "tools/log-report/log_reader.h"
#include "tools/log-report/summary.h"
#include "tools/log-report/summary_output.h"
#include "tools/log-report/timeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (is_gzip(text)) {
        std::string unpacked;
        gunzip(text, unpacked, size_t(1) << 24);
        text = unpacked;
    }
    READ_OPTIONS options;
    options.keep_events = true;
    std::vector<TASK> tasks = read_task_logs(text, "fuzz.txt", options);
    SUMMARY s = summarize(tasks, 1, 0, 0);
    summary_text(s);
    summary_jsonl(s);
    summary_html(s);
    CLIENT_RECORD record = read_client_record(text);
    TIMELINE t = make_timeline(tasks, "fuzz.txt", &record);
    timeline_text(t);
    timeline_jsonl(t);
    timeline_html(t);
    return 0;
}
