// Command line of the floppyio tool: what to do, on which image or device,
// and whether to wait for the peer.
#pragma once

#include <string>

struct FLOPPYIO_OPTIONS {
    enum class ACTION { SEND, RECEIVE, HELP };

    ACTION action = ACTION::HELP;
    std::string image;       // image file or block device
    bool text_given = false; // send: text from the command line, else stdin
    std::string text;
    bool sync = false;       // --sync, also implied by --timeout
    int timeout = 5;         // seconds for --sync; 0 waits without limit
};

// Exit statuses of the tool.
constexpr int FLOPPYIO_OK = 0;
constexpr int FLOPPYIO_CHANNEL_ERROR = 1;
constexpr int FLOPPYIO_USAGE_ERROR = 2;
constexpr int FLOPPYIO_TIMED_OUT = 3;
constexpr int FLOPPYIO_MESSAGE_CUT = 4;

extern const char* const FLOPPYIO_USAGE;

// Fills `options` from argv. Returns an empty string, or the reason the
// command line is unusable.
std::string parse_floppyio_options(int argc, char** argv, FLOPPYIO_OPTIONS& options);
