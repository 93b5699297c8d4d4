// One line of a returned stderr.txt, taken apart by its prefix: kelpvisor's
// own lines ("YYYY-MM-DD HH:MM:SS (PID): message"), the runtime's lines
// ("HH:MM:SS (PID): message") and everything else. Stateless and total: any
// bytes give a result.
#pragma once

#include <string_view>

enum class LINE_KIND {
    wrapper,  // date, time and process id, then the message
    runtime,  // time of day and process id, then the message
    other,    // no known prefix: a continuation, a dump or another program
};

struct LOG_LINE {
    LINE_KIND kind = LINE_KIND::other;
    // wrapper: seconds since 1970 of the stamp read as UTC; runtime: seconds
    // since midnight. Only differences between stamps are used.
    double stamp = 0;
    long pid = 0;
    std::string_view message;  // after the prefix; the whole line for other
};

// Classifies `line` (without its newline; a carriage return at its end is
// dropped).
LOG_LINE parse_log_line(std::string_view line);

// `text` without blanks at either end.
std::string_view trim_blanks(std::string_view text);

// True when `text` begins with `start`.
inline bool starts_with(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}
