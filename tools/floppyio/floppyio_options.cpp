#include "tools/floppyio/floppyio_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

const char* const FLOPPYIO_USAGE =
    "Usage: floppyio [--sync] [--timeout SECONDS] receive IMAGE_OR_DEVICE\n"
    "       floppyio [--sync] [--timeout SECONDS] send IMAGE_OR_DEVICE [TEXT]\n"
    "       floppyio --help\n"
    "\n"
    "The guest's end of the floppy channel. IMAGE_OR_DEVICE is the floppy\n"
    "image file or the guest's floppy block device (for example /dev/fd0);\n"
    "it must exist and is never cleared.\n"
    "\n"
    "  receive            print the host's message exactly as it was sent\n"
    "                     (no newline added) and mark it as read\n"
    "  send               place TEXT, or all of standard input when TEXT is\n"
    "                     not given, for the host (at most 14334 bytes)\n"
    "  --sync             receive waits until a message is waiting; send waits\n"
    "                     until the host has read the message\n"
    "  --timeout SECONDS  how long --sync waits (default 5, 0 = no limit);\n"
    "                     implies --sync\n"
    "  --                 end of options (for a TEXT that starts with --)\n"
    "\n"
    "Exit status: 0 done, 1 channel error, 2 bad command line,\n"
    "3 timed out waiting for the host, 4 message cut to 14334 bytes (sent).\n";

namespace {

// A whole non-negative decimal number of seconds, or -1.
int parse_seconds(const char* text) {
    if (*text < '0' || *text > '9') return -1;
    errno = 0;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > INT_MAX) return -1;
    return static_cast<int>(value);
}

}  // namespace

std::string parse_floppyio_options(int argc, char** argv, FLOPPYIO_OPTIONS& options) {
    std::vector<const char*> words;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options_done || strncmp(arg, "--", 2) != 0) {
            words.push_back(arg);
        } else if (strcmp(arg, "--") == 0) {
            options_done = true;
        } else if (strcmp(arg, "--help") == 0) {
            options.action = FLOPPYIO_OPTIONS::ACTION::HELP;
            return "";
        } else if (strcmp(arg, "--sync") == 0) {
            options.sync = true;
        } else if (strcmp(arg, "--timeout") == 0) {
            if (i + 1 >= argc) return "--timeout needs a number of seconds";
            options.timeout = parse_seconds(argv[++i]);
            if (options.timeout < 0) {
                return std::string("bad --timeout value: ") + argv[i];
            }
            options.sync = true;
        } else {
            return std::string("unknown option: ") + arg;
        }
    }

    if (words.empty()) return "no command given";
    const std::string command = words[0];
    if (command == "receive") {
        options.action = FLOPPYIO_OPTIONS::ACTION::RECEIVE;
        if (words.size() != 2) return "receive takes one IMAGE_OR_DEVICE";
    } else if (command == "send") {
        options.action = FLOPPYIO_OPTIONS::ACTION::SEND;
        if (words.size() < 2 || words.size() > 3) {
            return "send takes IMAGE_OR_DEVICE and at most one TEXT";
        }
        if (words.size() == 3) {
            options.text_given = true;
            options.text = words[2];
        }
    } else {
        return "unknown command: " + command;
    }
    options.image = words[1];
    if (options.image.empty()) return "empty IMAGE_OR_DEVICE";
    return "";
}
