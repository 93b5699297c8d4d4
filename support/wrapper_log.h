// The log writer of the wrapper, the job reader, the VM controller and the
// floppy channel: one line on standard error, "%Y-%m-%d %H:%M:%S (%d): "
// (local time, process id) followed by the message and a newline.
#pragma once

#include <string>

// Returns the number of characters of the message; a null format writes
// nothing and returns 0.
int wrapper_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The prefix of a wrapper_log line for the current time, for other logs
// whose entries start the same way.
std::string wrapper_log_prefix();
