// Starting one program for the command runner, cheaper for the caller than
// posix_spawn: the child borrows the caller's memory and stack (vfork)
// until it has replaced itself, so no stack is mapped and unmapped for it.
#pragma once

#include <sys/types.h>

struct PROCESS_START {
    const char* file;      // the program; searched in PATH unless it holds a '/'
    char* const* argv;     // null-terminated
    char* const* envp;     // null-terminated
    int input_fd;          // becomes standard input (above 2)
    int output_fd;         // becomes standard output and error (above 2)
};

// Starts the program in a process group of its own, every signal at its
// default and none blocked, with no descriptor above 2 open. Returns once
// the program runs: 0 with `pid` set, or the error number of the failed
// start (the child then reaped).
int start_process(const PROCESS_START& start, pid_t& pid);
