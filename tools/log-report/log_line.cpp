#include "tools/log-report/log_line.h"

namespace {

bool digits(std::string_view text, size_t at, size_t count, long& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long days_from_civil(long y, long m, long d) {
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// "HH:MM:SS" at `at`: seconds since midnight, or -1.
long time_of_day(std::string_view text, size_t at) {
    long h, m, s;
    if (!digits(text, at, 2, h) || text.size() < at + 8 || text[at + 2] != ':' || !digits(text, at + 3, 2, m) ||
        text[at + 5] != ':' || !digits(text, at + 6, 2, s) || h > 23 || m > 59 || s > 60)
        return -1;
    return h * 3600 + m * 60 + s;
}

// " (PID):" at `at`, then one optional blank: the offset of the message,
// or 0 when the shape does not match.
size_t after_pid(std::string_view text, size_t at, long& pid) {
    if (text.size() < at + 5 || text[at] != ' ' || text[at + 1] != '(') return 0;
    size_t i = at + 2;
    pid = 0;
    size_t first = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 10) pid = pid * 10 + (text[i++] - '0');
    if (i == first || i >= text.size() || text[i] != ')') return 0;
    if (i + 1 >= text.size() || text[i + 1] != ':') return 0;
    i += 2;
    if (i < text.size() && text[i] == ' ') ++i;
    return i;
}

}  // namespace

std::string_view trim_blanks(std::string_view text) {
    size_t start = 0, end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
    return text.substr(start, end - start);
}

LOG_LINE parse_log_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    LOG_LINE parsed;
    parsed.message = line;
    long y, mo, d;
    if (line.size() >= 19 && digits(line, 0, 4, y) && line[4] == '-' && digits(line, 5, 2, mo) && line[7] == '-' &&
        digits(line, 8, 2, d) && line[10] == ' ' && mo >= 1 && mo <= 12 && d >= 1 && d <= 31) {
        long seconds = time_of_day(line, 11);
        long pid;
        size_t message = seconds < 0 ? 0 : after_pid(line, 19, pid);
        if (message) {
            parsed.kind = LINE_KIND::wrapper;
            parsed.stamp = static_cast<double>(days_from_civil(y, mo, d)) * 86400.0 + seconds;
            parsed.pid = pid;
            parsed.message = line.substr(message);
        }
        return parsed;
    }
    long seconds = time_of_day(line, 0);
    long pid;
    size_t message = seconds < 0 ? 0 : after_pid(line, 8, pid);
    if (message) {
        parsed.kind = LINE_KIND::runtime;
        parsed.stamp = seconds;
        parsed.pid = pid;
        parsed.message = line.substr(message);
    }
    return parsed;
}
