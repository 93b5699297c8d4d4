// The client stand-in's record.jsonl, as far as a timeline needs it: one
// flat JSON object per line with the seconds "t" since the session began,
// the run number "run" and the "event". Lines that are no such object are
// skipped and counted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct RECORD_EVENT {
    double t = 0;
    int run = 0;
    std::string event;
    std::string text;  // what the event says, for a timeline
    // status: the report's values; elapsed is seconds since the run began.
    double cpu_time = -1, fraction_done = -1, elapsed = -1;
    double wall_seconds = -1;  // run_end: how long the run took
};

struct CLIENT_RECORD {
    std::vector<RECORD_EVENT> events;
    long skipped = 0;
};

CLIENT_RECORD read_client_record(std::string_view text);
