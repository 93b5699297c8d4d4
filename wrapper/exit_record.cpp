#include "wrapper/exit_record.h"

#include <cstdio>

#include "support/file_util.h"
#include "support/proc_util.h"

namespace {

const char exit_record_file[] = "vbox_task_outcome";
// The record's first line; the message is the rest of the file after the
// three numbers' line.
const char record_header[] = "kelpvisor task outcome\n";

}  // namespace

bool read_exit_record(EXIT_RECORD& record) {
    std::string text;
    if (read_file_to_string(exit_record_file, text, 65536, false)) return false;
    if (text.compare(0, sizeof record_header - 1, record_header) != 0) return false;
    size_t numbers = sizeof record_header - 1;
    size_t line_end = text.find('\n', numbers);
    if (line_end == std::string::npos) return false;
    int notice = 0;
    char end = 0;
    const std::string line = text.substr(numbers, line_end - numbers);
    if (sscanf(line.c_str(), "%d %d %d%c", &record.exit_id, &record.value, &notice, &end) != 3) return false;
    record.notice = notice != 0;
    record.message = text.substr(line_end + 1);
    return true;
}

int write_exit_record(const EXIT_RECORD& record) {
    std::string text = record_header + std::to_string(record.exit_id) + " " + std::to_string(record.value) +
                       " " + (record.notice ? "1" : "0") + "\n" + record.message;
    return replace_file_atomically(exit_record_file, text);
}

void clear_exit_record() {
    delete_file_retrying(exit_record_file);
}
