#include "tools/vbox-standin/machines/emulator/qmp_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/vbox-standin/text_util.h"

namespace vbox_standin {

bool QMP_CLIENT::connect(const std::string& path, double limit_seconds, std::string& error) {
    close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        return false;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    double deadline = monotonic_seconds() + limit_seconds;
    while (true) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = std::string("socket: ") + strerror(errno);
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            fd_ = fd;
            break;
        }
        ::close(fd);
        if (monotonic_seconds() >= deadline) {
            error = "cannot connect to " + path + ": " + strerror(errno);
            return false;
        }
        sleep_seconds(0.05);
    }
    std::string greeting, reply;
    if (!read_line(greeting, deadline + 5) || greeting.find("\"QMP\"") == std::string::npos) {
        error = "no greeting on " + path;
        close();
        return false;
    }
    return execute("qmp_capabilities", "", reply, error);
}

bool QMP_CLIENT::execute(const std::string& command, const std::string& arguments,
                         std::string& reply, std::string& error, double limit_seconds) {
    if (fd_ < 0) {
        error = "not connected";
        return false;
    }
    std::string text = "{\"execute\": " + as_json_string(command);
    if (!arguments.empty()) text += ", \"arguments\": " + arguments;
    text += "}\n";
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::string("send: ") + strerror(errno);
            close();
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    double deadline = monotonic_seconds() + limit_seconds;
    while (read_line(reply, deadline)) {
        if (reply.find("\"return\"") != std::string::npos) return true;
        if (reply.find("\"error\"") != std::string::npos) {
            error = json_string_member(reply, "desc");
            if (error.empty()) error = reply;
            return false;
        }
    }
    error = "no answer to " + command;
    return false;
}

void QMP_CLIENT::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

bool QMP_CLIENT::read_line(std::string& line, double deadline) {
    while (true) {
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        double left = deadline - monotonic_seconds();
        if (fd_ < 0 || left <= 0) return false;
        pollfd wait{fd_, POLLIN, 0};
        int ready = poll(&wait, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[4096];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close();
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

std::vector<std::string> json_string_members(const std::string& line, const std::string& key) {
    std::vector<std::string> values;
    std::string mark = "\"" + key + "\"";
    for (size_t at = line.find(mark); at != std::string::npos; at = line.find(mark, at + 1)) {
        size_t colon = line.find_first_not_of(" ", at + mark.size());
        if (colon == std::string::npos || line[colon] != ':') continue;
        size_t quote = line.find_first_not_of(" ", colon + 1);
        if (quote == std::string::npos || line[quote] != '"') continue;
        std::string value;
        size_t i = quote + 1;
        for (; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        values.push_back(value);
        at = i;
    }
    return values;
}

std::string json_string_member(const std::string& line, const std::string& key) {
    std::vector<std::string> values = json_string_members(line, key);
    return values.empty() ? "" : values.front();
}

long long json_number_member(const std::string& line, const std::string& key) {
    std::string mark = "\"" + key + "\":";
    size_t at = line.find(mark);
    if (at == std::string::npos) return -1;
    return atoll(line.c_str() + at + mark.size());
}

}  // namespace vbox_standin
