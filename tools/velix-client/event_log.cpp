#include "tools/velix-client/event_log.h"

#include <cmath>

#include "support/proc_util.h"

std::string json_quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

EVENT& EVENT::text(const char* key, const std::string& value) {
    fields += "," + json_quoted(key) + ":" + json_quoted(value);
    return *this;
}

EVENT& EVENT::number(const char* key, double value) {
    char buffer[64] = "null";
    if (std::isfinite(value)) snprintf(buffer, sizeof buffer, "%.9g", value);
    fields += "," + json_quoted(key) + ":" + buffer;
    return *this;
}

EVENT& EVENT::integer(const char* key, long long value) {
    fields += "," + json_quoted(key) + ":" + std::to_string(value);
    return *this;
}

EVENT& EVENT::flag(const char* key, bool value) {
    fields += "," + json_quoted(key) + ":" + (value ? "true" : "false");
    return *this;
}

EVENT_LOG::~EVENT_LOG() {
    if (file) fclose(file);
}

bool EVENT_LOG::open(const std::string& path, double start_time) {
    file = fopen(path.c_str(), "w");
    start = start_time;
    return file != nullptr;
}

void EVENT_LOG::write(const EVENT& event) {
    if (!file) return;
    fprintf(file, "{\"t\":%.3f,\"run\":%d,\"event\":%s%s}\n", now_seconds() - start, current_run,
            json_quoted(event.name).c_str(), event.fields.c_str());
    fflush(file);
}
