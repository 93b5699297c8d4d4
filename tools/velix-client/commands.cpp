#include "tools/velix-client/commands.h"

#include <cstdlib>

namespace {

struct COMMAND_ROW {
    const char* name;
    COMMAND_KIND kind;
    const char* control_item;
    bool takes_argument;
    const char* help;
};

const COMMAND_ROW command_table[] = {
    {"suspend", COMMAND_KIND::control, "<suspend/>", false, "ask the task to suspend"},
    {"resume", COMMAND_KIND::control, "<resume/>", false, "ask the task to resume"},
    {"quit", COMMAND_KIND::control, "<quit/>", false, "ask the task to stop; it is started again"},
    {"abort", COMMAND_KIND::control, "<abort/>", false, "ask the task to abort"},
    {"reread_app_info", COMMAND_KIND::control, "<reread_app_info/>", false,
     "tell the task that init_data.xml changed"},
    {"network_available", COMMAND_KIND::control, "<network_available/>", false,
     "tell the task that the network is available"},
    {"suspend_network", COMMAND_KIND::suspend_network, "", false,
     "heartbeats say the network is suspended"},
    {"resume_network", COMMAND_KIND::resume_network, "", false, "heartbeats stop saying so"},
    {"heartbeat_off", COMMAND_KIND::heartbeat_off, "", false, "stop sending <heartbeat/>"},
    {"heartbeat_on", COMMAND_KIND::heartbeat_on, "", false, "send <heartbeat/> again"},
    {"trickle_down", COMMAND_KIND::trickle_down, "", true,
     "trickle_down TEXT: give the task a trickle-down file"},
    {"kill", COMMAND_KIND::kill, "", false, "kill the task's processes at once"},
    {"status", COMMAND_KIND::status, "", false, "print the latest status report"},
    {"help", COMMAND_KIND::help, "", false, "list the commands"},
};

}  // namespace

bool parse_command(const std::string& line, COMMAND& command, std::string& error) {
    size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        error = "empty command";
        return false;
    }
    size_t end = line.find_first_of(" \t", begin);
    std::string name =
        line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    std::string argument;
    if (end != std::string::npos) {
        size_t start = line.find_first_not_of(" \t", end);
        if (start != std::string::npos) argument = line.substr(start);
    }
    for (const COMMAND_ROW& row : command_table) {
        if (name != row.name) continue;
        if (row.takes_argument && argument.empty()) {
            error = name + " needs an argument";
            return false;
        }
        command = COMMAND{row.name, row.kind, row.control_item, argument};
        return true;
    }
    error = "unknown command \"" + name + "\" (try help)";
    return false;
}

std::string command_list() {
    std::string text;
    for (const COMMAND_ROW& row : command_table) {
        text += "  ";
        text += row.name;
        text += std::string(20 - std::string(row.name).size(), ' ');
        text += row.help;
        text += "\n";
    }
    return text;
}

bool parse_scheduled_command(const std::string& text, SCHEDULED_COMMAND& scheduled,
                             std::string& error) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        error = "--at wants [RUN/]SECONDS:COMMAND, not \"" + text + "\"";
        return false;
    }
    std::string when = text.substr(0, colon);
    scheduled.run = 0;
    size_t slash = when.find('/');
    char* end = nullptr;
    if (slash != std::string::npos) {
        long run = strtol(when.c_str(), &end, 10);
        if (end != when.c_str() + slash || run < 1 || run > 1000000) {
            error = "bad run number in --at " + text;
            return false;
        }
        scheduled.run = static_cast<int>(run);
        when = when.substr(slash + 1);
    }
    scheduled.seconds = strtod(when.c_str(), &end);
    if (when.empty() || *end != '\0' || !(scheduled.seconds >= 0)) {
        error = "bad time in --at " + text;
        return false;
    }
    scheduled.done = false;
    return parse_command(text.substr(colon + 1), scheduled.command, error);
}
