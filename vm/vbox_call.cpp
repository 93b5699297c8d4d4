// Building a VBoxManage call and showing it as a command line.
#include "vm/vbox_call.h"

#include <cstring>

namespace vboxmanage {

namespace {

constexpr const char* PROGRAM = "VBoxManage";
constexpr const char* QUIET_OPTION = "-q";

// `value` as the logs show it between double quotes.
void append_quoted(std::string& line, const std::string& value) {
    line += '"';
    for (char c : value) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') line += '\\';
        line += c;
    }
    line += '"';
}

}  // namespace

VBOX_CALL& VBOX_CALL::words(const char* literal) {
    const char* word = literal;
    while (*word) {
        const char* end = strchr(word, ' ');
        if (!end) end = word + strlen(word);
        if (end > word) arguments.push_back({std::string(word, end), false});
        word = *end ? end + 1 : end;
    }
    return *this;
}

VBOX_CALL& VBOX_CALL::arg(const std::string& value) {
    arguments.push_back({value, false});
    return *this;
}

VBOX_CALL& VBOX_CALL::quoted(const std::string& value) {
    arguments.push_back({value, true});
    return *this;
}

VBOX_CALL& VBOX_CALL::end_blank() {
    ends_with_blank = true;
    return *this;
}

std::string command_line(const VBOX_CALL& call) {
    std::string line = std::string(PROGRAM) + " " + QUIET_OPTION;
    for (const VBOX_ARGUMENT& argument : call.arguments) {
        line += ' ';
        if (argument.quoted) {
            append_quoted(line, argument.value);
        } else {
            line += argument.value;
        }
    }
    if (call.ends_with_blank) line += ' ';
    return line;
}

COMMAND vbox_command(const VBOX_CALL& call) {
    COMMAND command;
    command.argv.reserve(call.arguments.size() + 2);
    command.argv.push_back(PROGRAM);
    command.argv.push_back(QUIET_OPTION);
    for (const VBOX_ARGUMENT& argument : call.arguments) command.argv.push_back(argument.value);
    command.shown = command_line(call);
    command.timeout_seconds = call.options.timeout_seconds;
    return command;
}

}  // namespace vboxmanage
