// The command-line options of the program: --trickle, --nthreads,
// --memory_size_mb and --vmimage take the following argument as their
// value, --register_only takes none. Options are matched against whole
// arguments, byte for byte; everything else is passed over silently.
// "--check-job [SLOT]" as the first argument asks for a check instead.
#pragma once

#include <string>

#include "wrapper/wrapper_state.h"

// True when argv[1] is "--check-job": the run only checks the job (see
// job_check_command.h) in the slot directory argv[2], or the current
// directory without it.
bool job_check_requested(int argc, const char* const* argv, std::string& slot);

// Sets the option fields of `state`, and its VM settings'
// register_only_mode for --register_only. A value option given as the last
// argument has no value and is ignored.
void scan_command_line(int argc, const char* const* argv, WRAPPER_STATE& state);
