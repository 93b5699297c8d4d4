// The seam between the VM controller and the operating system for running
// VBoxManage: one run of a shell command line, and the waits between
// retries. Tests replace it with a fake that records command lines and
// answers with scripted output.
#pragma once

#include <cstddef>
#include <string>

// Output kept of one run, far more than any real reply of the tool.
constexpr size_t MAX_OUTPUT_BYTES = 4 * 1024 * 1024;

class COMMAND_RUNNER {
public:
    virtual ~COMMAND_RUNNER() = default;

    // Runs `command_line` as /bin/sh would run it (a line that needs no
    // shell starts its program directly), in a process group of its own,
    // with standard input from /dev/null and standard output and error
    // captured together into `output`. The command runs in the C locale
    // (LC_ALL=C, LANGUAGE unset) with no descriptor above 2 open. Output
    // beyond MAX_OUTPUT_BYTES is read and dropped; `output` then ends with
    // a line "[output cut: <n> more bytes after the first <limit>
    // dropped]". With `timeout_seconds` above 0, a run still going after
    // that long is killed with its whole process group. Returns 0 when the
    // command ran to its end (whatever its exit status), E_TIMED_OUT when
    // it was killed, E_FILE_OPEN when it could not be started.
    virtual int run(const std::string& command_line, std::string& output, double timeout_seconds) = 0;

    // Blocks the caller for `seconds` (the waits between retries).
    virtual void pause(double seconds) = 0;
};

// The real runner (a vfork start of the program or of /bin/sh, a pipe,
// waitpid).
COMMAND_RUNNER& shell_command_runner();
