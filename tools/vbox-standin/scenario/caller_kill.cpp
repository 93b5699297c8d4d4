// Killing the program that ran the tool, for the scenario's kill rules.
#include <signal.h>
#include <unistd.h>

#include <string>

#include "tools/vbox-standin/scenario/scenario.h"
#include "tools/vbox-standin/text_util.h"

namespace vbox_standin {
namespace {

// Shells that stand between a program and the tool it runs.
bool is_shell(const std::string& name) {
    return name == "sh" || name == "dash" || name == "bash";
}

// The nearest ancestor that is not a shell; 0 when there is none.
pid_t caller_pid() {
    pid_t pid = getppid();
    PROC_STAT_LINE line;
    while (pid > 1 && read_process_stat(pid, line) && is_shell(line.command)) pid = line.parent_pid;
    return pid > 1 ? pid : 0;
}

}  // namespace

void kill_caller(const REGISTRY& registry, const std::string& call_text) {
    pid_t caller = caller_pid();
    if (caller == 0) {
        registry.service_log("scenario: no caller to kill at: " + call_text);
        return;
    }
    registry.service_log("scenario: killing caller " + std::to_string(caller) + " at: " + call_text);
    kill(caller, SIGKILL);
}

}  // namespace vbox_standin
