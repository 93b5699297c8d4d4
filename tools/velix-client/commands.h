// What an administrator (on standard input) or the schedule (--at) can ask
// the client to do to the running task.
#pragma once

#include <string>
#include <vector>

enum class COMMAND_KIND {
    control,          // a message item on control_in
    suspend_network,  // heartbeats carry <suspend_network/> from now on
    resume_network,
    heartbeat_off,  // stop sending <heartbeat/>
    heartbeat_on,
    trickle_down,  // place a trickle-down file holding the argument
    kill,          // SIGKILL the task's process group
    status,        // print the latest report
    help,
};

struct COMMAND {
    std::string name;
    COMMAND_KIND kind = COMMAND_KIND::help;
    std::string control_item;  // for control: e.g. "<suspend/>"
    std::string argument;      // for trickle_down
};

// "NAME" or "NAME ARGUMENT". False with a message for an unknown name or a
// missing argument.
bool parse_command(const std::string& line, COMMAND& command, std::string& error);
// One line per command, for the help text.
std::string command_list();

// A command due at `seconds` after the start of run `run`, or after the
// start of the session when `run` is 0. Written "[RUN/]SECONDS:COMMAND".
struct SCHEDULED_COMMAND {
    int run = 0;
    double seconds = 0;
    COMMAND command;
    bool done = false;
};

bool parse_scheduled_command(const std::string& text, SCHEDULED_COMMAND& scheduled,
                             std::string& error);
