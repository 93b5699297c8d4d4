// The command line of kelpvisor-log-report.
#pragma once

#include <string>
#include <vector>

enum class FORMAT { text, jsonl, html };

struct REPORT_OPTIONS {
    bool timeline = false;  // one log's timeline instead of the table
    FORMAT format = FORMAT::text;
    unsigned jobs = 0;  // threads; 0: one per processor
    std::string record;  // the client's record.jsonl for a timeline
    std::vector<std::string> paths;
    bool help = false;
};

// Reads `argv`; false with a message in `error` for a bad command line.
bool parse_report_options(int argc, char** argv, REPORT_OPTIONS& options, std::string& error);

extern const char REPORT_USAGE[];
