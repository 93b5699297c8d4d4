// A client of the emulator's machine protocol (QMP): JSON lines over a
// unix socket. Commands are sent one at a time; the asynchronous events
// the emulator sends in between are skipped.
#pragma once

#include <string>
#include <vector>

namespace vbox_standin {

class QMP_CLIENT {
public:
    QMP_CLIENT() = default;
    ~QMP_CLIENT() { close(); }
    QMP_CLIENT(const QMP_CLIENT&) = delete;
    QMP_CLIENT& operator=(const QMP_CLIENT&) = delete;

    // Connects to the socket at `path` (relative paths keep long folder
    // names within the socket address limit), retrying until
    // `limit_seconds` have passed, and leaves the greeting's negotiation
    // mode. False with `error` set.
    bool connect(const std::string& path, double limit_seconds, std::string& error);
    // Runs `command` with the JSON object `arguments` ("" for none). True
    // with the reply line when the emulator answered with a return; false
    // with `error` set to its error description, or to what went wrong.
    bool execute(const std::string& command, const std::string& arguments, std::string& reply,
                 std::string& error, double limit_seconds = 30);
    bool connected() const { return fd_ >= 0; }
    void close();

private:
    bool read_line(std::string& line, double deadline);

    int fd_ = -1;
    std::string pending_;
};

// The text of the string member `key` in a JSON reply line, or "".
std::string json_string_member(const std::string& line, const std::string& key);
// The texts of every string member `key` in the line, in order.
std::vector<std::string> json_string_members(const std::string& line, const std::string& key);
// The number of the member `key`, or -1 when there is none.
long long json_number_member(const std::string& line, const std::string& key);

}  // namespace vbox_standin
