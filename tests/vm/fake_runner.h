// A command runner for tests: records every command line as the logs show
// it, its argument list, its time-out and every pause, and answers from
// scripted replies instead of running anything. Its clock stands still but
// for the pauses, which pass at once.
#pragma once

#include <string>
#include <vector>

#include "vm/command_runner.h"

class FAKE_RUNNER final : public COMMAND_RUNNER {
public:
    std::vector<std::string> commands;
    std::vector<std::vector<std::string>> argvs;
    std::vector<double> timeouts;
    std::vector<double> pauses;
    // What now() reads: seconds, moved on by each pause.
    double clock = 1000.0;

    // Answers a command line that contains `pattern` with `output` and
    // `status` (the runner's own result: 0, E_TIMED_OUT, E_FILE_OPEN with
    // the start's errno `reason`), for the next `times` such commands (-1:
    // all of them). The earliest reply with uses left that matches wins;
    // unmatched commands print nothing.
    void answer(const std::string& pattern, const std::string& output, int times = -1, int status = 0,
                int reason = 0) {
        replies_.push_back({pattern, output, status, reason, times});
    }

    // Forgets the record and the replies.
    void clear() {
        commands.clear();
        argvs.clear();
        timeouts.clear();
        pauses.clear();
        replies_.clear();
    }

    RUN_RESULT run(const COMMAND& command, std::string& output) override {
        const std::string& command_line = command.shown;
        commands.push_back(command_line);
        argvs.push_back(command.argv);
        timeouts.push_back(command.timeout_seconds);
        output.clear();
        for (REPLY& reply : replies_) {
            if (reply.times == 0 || command_line.find(reply.pattern) == std::string::npos) continue;
            if (reply.times > 0) --reply.times;
            output = reply.output;
            return {reply.status, reply.reason};
        }
        return {};
    }

    void pause(double seconds) override {
        pauses.push_back(seconds);
        clock += seconds;
    }
    double now() override { return clock; }

private:
    struct REPLY {
        std::string pattern;
        std::string output;
        int status;
        int reason;
        int times;
    };
    std::vector<REPLY> replies_;
};
