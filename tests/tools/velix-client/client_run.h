// Runs velix-client as a child process for a test: its standard input is a
// pipe the test writes commands to, its output goes to files, and its JSON
// lines record is read back as flat objects.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// One record line: every value as text (strings unescaped, other values as
// written: numbers, true, false, null).
using RECORD = std::map<std::string, std::string>;

inline bool parse_record_line(const std::string& line, RECORD& record) {
    record.clear();
    size_t i = 0;
    auto skip = [&] {
        while (i < line.size() && line[i] == ' ') i++;
    };
    auto string_at = [&](std::string& out) {
        if (i >= line.size() || line[i] != '"') return false;
        out.clear();
        for (i++; i < line.size() && line[i] != '"'; i++) {
            char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                char e = line[++i];
                if (e == 'n') {
                    out += '\n';
                } else if (e == 't') {
                    out += '\t';
                } else if (e == 'r') {
                    out += '\r';
                } else if (e == 'u' && i + 4 < line.size()) {
                    out += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
                    i += 4;
                } else {
                    out += e;
                }
            } else {
                out += c;
            }
        }
        if (i >= line.size()) return false;
        i++;
        return true;
    };
    skip();
    if (i >= line.size() || line[i++] != '{') return false;
    while (true) {
        skip();
        std::string key, value;
        if (!string_at(key)) return false;
        skip();
        if (i >= line.size() || line[i++] != ':') return false;
        skip();
        if (i < line.size() && line[i] == '"') {
            if (!string_at(value)) return false;
        } else {
            size_t end = line.find_first_of(",}", i);
            if (end == std::string::npos) return false;
            value = line.substr(i, end - i);
            i = end;
        }
        record[key] = value;
        skip();
        if (i < line.size() && line[i] == ',') {
            i++;
            continue;
        }
        return i < line.size() && line[i] == '}';
    }
}

inline std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The record of a client run with --slot slot in `directory`.
inline std::vector<RECORD> read_records(const std::string& directory) {
    std::vector<RECORD> all;
    std::ifstream in(directory + "/slot/velix_client/record.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        RECORD record;
        if (parse_record_line(line, record)) all.push_back(record);
    }
    return all;
}

class CLIENT_RUN {
public:
    CLIENT_RUN(const std::string& work_dir, const std::vector<std::string>& arguments)
        : directory(work_dir) {
        int input[2];
        if (pipe(input) != 0) return;
        std::vector<std::string> argv = {std::string(KELP_BIN_DIR) + "/velix-client"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        pid = fork();
        if (pid == 0) {
            dup2(input[0], 0);
            close(input[0]);
            close(input[1]);
            int out = open((directory + "/client.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            if (chdir(directory.c_str()) != 0) _exit(126);
            std::vector<char*> args;
            for (std::string& arg : argv) args.push_back(&arg[0]);
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(input[0]);
        commands = input[1];
        signal(SIGPIPE, SIG_IGN);
    }
    ~CLIENT_RUN() {
        close_input();
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    CLIENT_RUN(const CLIENT_RUN&) = delete;
    CLIENT_RUN& operator=(const CLIENT_RUN&) = delete;

    void send(const std::string& command) {
        std::string line = command + "\n";
        if (commands >= 0 && write(commands, line.data(), line.size()) < 0) close_input();
    }
    void close_input() {
        if (commands >= 0) close(commands);
        commands = -1;
    }

    std::vector<RECORD> records() const { return read_records(directory); }

    // Polls the record until `found` holds for one of its lines; that line,
    // or an empty record after `limit` seconds.
    RECORD wait_for(const std::function<bool(const RECORD&)>& found, double limit = 90) const {
        RECORD match;
        wait_until(
            [&](const std::vector<RECORD>& all) {
                for (const RECORD& record : all) {
                    if (!found(record)) continue;
                    match = record;
                    return true;
                }
                return false;
            },
            limit);
        return match;
    }
    // Polls the record until `done` holds for the whole of it; false after
    // `limit` seconds.
    bool wait_until(const std::function<bool(const std::vector<RECORD>&)>& done,
                    double limit = 90) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done(records())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The client's exit status, or -1 if it did not end within `limit`.
    int wait_exit(double limit = 120) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

private:
    std::string directory;
    pid_t pid = -1;
    int commands = -1;
    bool ended = false;
};

// A predicate on the record: the event name and, optionally, run and one
// field's value.
inline std::function<bool(const RECORD&)> is_event(const std::string& name, int run = 0,
                                                   const std::string& key = "",
                                                   const std::string& value = "") {
    return [=](const RECORD& r) {
        if (r.count("event") == 0 || r.at("event") != name) return false;
        if (run != 0 && r.at("run") != std::to_string(run)) return false;
        return key.empty() || (r.count(key) && r.at(key) == value);
    };
}
