// The seam between the VM controller and the operating system for running
// VBoxManage: one run of a program from its argument list, and the waits
// between retries. Tests replace it with a fake that records the shown
// command lines and answers with scripted output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vm/call_record.h"

// Output kept of one run, far more than any real reply of the tool: its
// start and its end, since the tool prints its result code last.
constexpr size_t OUTPUT_HEAD_BYTES = 2 * 1024 * 1024;
constexpr size_t OUTPUT_TAIL_BYTES = 64 * 1024;

// One program run.
struct COMMAND {
    std::vector<std::string> argv;  // argv[0] names the program, found through PATH
    std::string shown;              // the command line that stands for it in logs
    double timeout_seconds = 0;     // above 0: killed with its group after that long
    CALL_RECORD* record = nullptr;  // borrowed; told of the started process (the real runner)
};

// What one run came to: `status` 0 when the program ran to its end
// (whatever its exit status), E_TIMED_OUT when it was killed at its
// time-out, E_FILE_OPEN when it could not be started, `start_errno` then
// saying why (the system's reason: ENOENT for a program not found).
struct RUN_RESULT {
    int status = 0;
    int start_errno = 0;
};

class COMMAND_RUNNER {
public:
    virtual ~COMMAND_RUNNER() = default;

    // Starts `command.argv` (no shell), in a process group of its own,
    // with standard input from /dev/null and standard output and error
    // captured together into `output`, with no descriptor above 2 open and
    // the environment of vm/command_environment.h. Output beyond
    // OUTPUT_HEAD_BYTES + OUTPUT_TAIL_BYTES is read to its end, but only its
    // first OUTPUT_HEAD_BYTES and last OUTPUT_TAIL_BYTES are kept, with a
    // line "[output cut: <n> more bytes after the first <head> dropped; the
    // last <tail> follow]" between them. A run still going after its
    // time-out is killed with its whole process group. With
    // `command.record` set, the started process is noted in it before the
    // output is read.
    virtual RUN_RESULT run(const COMMAND& command, std::string& output) = 0;

    // Blocks the caller for `seconds` (the waits between retries and of
    // the polls).
    virtual void pause(double seconds) = 0;
    // Seconds of a monotonic clock, the one the pauses pass on: a caller
    // that waits through pause() reads its deadline here.
    virtual double now() = 0;
};

// The real runner (a vfork and exec of the program, a pipe, waitpid; the
// monotonic clock).
COMMAND_RUNNER& process_runner();
