// Splitting captured standard error into the wrapper's log messages.
#pragma once

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

// Offset of the message after "YYYY-MM-DD HH:MM:SS (pid): " in `line`, or
// npos if the line does not start with that prefix.
inline size_t log_message_start(const std::string& line) {
    const char* shape = "dddd-dd-dd dd:dd:dd (";
    size_t n = strlen(shape);
    if (line.size() < n) return std::string::npos;
    for (size_t i = 0; i < n; ++i) {
        bool ok = shape[i] == 'd' ? isdigit(static_cast<unsigned char>(line[i])) != 0
                                  : line[i] == shape[i];
        if (!ok) return std::string::npos;
    }
    size_t close = line.find("): ", n);
    if (close == std::string::npos || close == n) return std::string::npos;
    for (size_t i = n; i < close; ++i)
        if (!isdigit(static_cast<unsigned char>(line[i]))) return std::string::npos;
    return close + 3;
}

// The messages of `err`, each without its time stamp and process id; a
// line without the prefix continues the message before it.
inline std::vector<std::string> log_messages(const std::string& err) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < err.size()) {
        size_t end = err.find('\n', pos);
        if (end == std::string::npos) end = err.size();
        std::string line = err.substr(pos, end - pos);
        size_t body = log_message_start(line);
        if (body != std::string::npos) {
            out.push_back(line.substr(body));
        } else if (!out.empty()) {
            out.back() += "\n" + line;
        } else {
            out.push_back(line);
        }
        pos = end + 1;
    }
    return out;
}
