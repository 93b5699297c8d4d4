// The environment a command line runs with: the caller's own, in the C
// locale, and as /bin/sh would hand it on, so that a program started
// directly sees what it would see when started through the shell.
#pragma once

#include <string>
#include <vector>

class COMMAND_ENVIRONMENT {
public:
    // Built from `environ` and the current directory at construction:
    // LC_ALL=C, LANGUAGE left out (texts that callers search for in a
    // tool's output must not come out translated), entries whose name the
    // shell cannot hold left out (the shell drops them), and PWD the
    // current directory unless the inherited PWD is an absolute name of it
    // (the shell sets it so).
    COMMAND_ENVIRONMENT();

    // The entries, null-terminated, for the start; valid while this
    // object lives.
    char* const* entries() { return entries_.data(); }

    // False when the current directory has no name (removed): the shell
    // then complains on standard error, so only the shell should run.
    bool directory_named() const { return directory_named_; }

private:
    bool directory_named_ = true;
    std::string pwd_;
    std::vector<char*> entries_;
};
