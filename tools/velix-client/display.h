// What the client shows on its standard output: on a terminal, a live
// progress line with event lines scrolling above it; otherwise plain log
// lines, with a progress line at most every ten seconds.
#pragma once

#include <string>

#include "tools/velix-client/status_message.h"

class DISPLAY final {
public:
    DISPLAY(bool terminal, double start_time) : terminal(terminal), start(start_time) {}

    void event(const std::string& line);
    void progress(int run, const STATUS_REPORT& report, double elapsed_seconds);
    // Ends the live line so that what follows starts on a line of its own.
    void close_progress();

private:
    std::string progress_text(int run, const STATUS_REPORT& report, double elapsed_seconds) const;

    bool terminal;
    double start;
    std::string live_line;  // terminal: the progress line now shown
    double last_plain_progress = -1e9;
};

// "H:MM:SS.s"
std::string clock_text(double seconds);
