// The machine-readable record of a client session: one JSON object per
// line, flushed line by line so that a test can read it while the session
// runs. Every line starts with "t" (seconds since the session began),
// "run" (1 for the first start of the task, 0 before it) and "event".
#pragma once

#include <cstdio>
#include <string>

// The fields of one event after its name, in the order added.
struct EVENT {
    explicit EVENT(const char* name) : name(name) {}
    EVENT& text(const char* key, const std::string& value);
    EVENT& number(const char* key, double value);  // null when not finite
    EVENT& integer(const char* key, long long value);
    EVENT& flag(const char* key, bool value);

    std::string name;
    std::string fields;  // ",\"key\":value" pairs
};

std::string json_quoted(const std::string& text);

class EVENT_LOG final {
public:
    EVENT_LOG() = default;
    ~EVENT_LOG();
    EVENT_LOG(const EVENT_LOG&) = delete;
    EVENT_LOG& operator=(const EVENT_LOG&) = delete;

    // Creates or truncates the file. False if it cannot be opened.
    bool open(const std::string& path, double start_time);
    void set_run(int run) { current_run = run; }
    void write(const EVENT& event);

private:
    FILE* file = nullptr;
    double start = 0;
    int current_run = 0;
};
