// Runs velix-client as a child process for a test: its standard input is a
// pipe the test writes commands to, its output goes to a file, and its
// record is read back through client_record.h.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/common/child_process.h"
#include "tests/common/wait.h"
#include "tests/tools/velix-client/client_record.h"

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
        return ::wait_until([&] { return done(records()); }, limit);
    }

    // The client's exit status, or -1 if it did not end within `limit`.
    int wait_exit(double limit = 120) {
        int status = 0;
        if (!wait_for_exit(pid, status, limit)) return -1;
        ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    std::string directory;
    pid_t pid = -1;
    int commands = -1;
    bool ended = false;
};
