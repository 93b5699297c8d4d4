// Killing the program that ran the tool, for the scenario's kill rules.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tools/vbox-standin/scenario/scenario.h"
#include "tools/vbox-standin/text_util.h"

namespace vbox_standin {
namespace {

// Shells that stand between a program and the tool it runs.
bool is_shell(const std::string& name) {
    return name == "sh" || name == "dash" || name == "bash";
}

// The command name and parent process id from /proc/<pid>/stat (the name
// in parentheses, then the state, then the parent); false when unreadable.
bool read_stat(pid_t pid, std::string& name, pid_t& parent) {
    std::string stat;
    if (!read_text_file("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
    size_t name_start = stat.find('(');
    size_t name_end = stat.rfind(')');
    if (name_start == std::string::npos || name_end == std::string::npos || name_end + 4 >= stat.size())
        return false;
    name = stat.substr(name_start + 1, name_end - name_start - 1);
    parent = static_cast<pid_t>(atol(stat.c_str() + name_end + 4));
    return true;
}

// The nearest ancestor that is not a shell; 0 when there is none.
pid_t caller_pid() {
    pid_t pid = getppid();
    std::string name;
    pid_t parent = 0;
    while (pid > 1 && read_stat(pid, name, parent) && is_shell(name)) pid = parent;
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
