#include "tools/velix-client/status_message.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

bool number_after(const std::string& text, const char* tag, double& value) {
    size_t at = text.find(tag);
    if (at == std::string::npos) return false;
    const char* start = text.c_str() + at + strlen(tag);
    char* end = nullptr;
    double number = strtod(start, &end);
    if (end == start) return false;
    value = number;
    return true;
}

// A marker is a regular file: anything else in its place (a folder) is no
// marker.
bool read_lines(const std::string& path, std::string lines[3]) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::ifstream in(path);
    if (!in) return false;
    for (int i = 0; i < 3; i++) {
        if (!std::getline(in, lines[i])) lines[i].clear();
    }
    return true;
}

}  // namespace

bool parse_status_message(const std::string& text, STATUS_REPORT& report) {
    report = STATUS_REPORT();
    if (!number_after(text, "<current_cpu_time>", report.current_cpu_time)) return false;
    number_after(text, "<checkpoint_cpu_time>", report.checkpoint_cpu_time);
    number_after(text, "<fraction_done>", report.fraction_done);
    double value = 0;
    if (number_after(text, "<want_network>", value)) report.want_network = value != 0;
    if (number_after(text, "<other_pid>", value)) report.other_pid = static_cast<int>(value);
    number_after(text, "<bytes_sent>", report.bytes_sent);
    number_after(text, "<bytes_received>", report.bytes_received);
    return true;
}

bool read_finish_marker(const std::string& path, FINISH_MARKER& marker) {
    std::string lines[3];
    if (!read_lines(path, lines)) return false;
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    marker.status = atoi(lines[0].c_str());
    marker.has_message = all.find('\n') != std::string::npos && all.find('\n') + 1 < all.size();
    marker.message = lines[1];
    marker.notice = lines[2] == "notice";
    return true;
}

bool read_temporary_exit_marker(const std::string& path, TEMPORARY_EXIT_MARKER& marker) {
    std::string lines[3];
    if (!read_lines(path, lines)) return false;
    marker.delay = atoi(lines[0].c_str());
    marker.reason = lines[1];
    marker.notice = lines[2] == "notice";
    return true;
}
