// The client's process-control requests on control_in, read from the text
// of one message. Every item is found by substring search on its own, so a
// message may carry several and their order in the text does not matter.
// Both readers of control_in (the timer worker and the watcher of a forked
// worker) take the items from here and act on each one that is present.
#pragma once

struct CONTROL_ITEMS {
    bool suspend = false;            // "<suspend/>"
    bool resume = false;             // "<resume/>"
    bool quit = false;               // "<quit/>"
    bool abort = false;              // "<abort/>"
    bool reread_app_info = false;    // "<reread_app_info/>"
    bool network_available = false;  // "<network_available/>"
};

// The items present in `message`, a NUL-terminated text.
CONTROL_ITEMS parse_control_message(const char* message);
