// The command-line options of the program: --trickle, --nthreads,
// --memory_size_mb and --vmimage take the following argument as their
// value, --register_only takes none. Options are matched against whole
// arguments, byte for byte; everything else is passed over silently.
#pragma once

#include "vm/vbox_base.h"
#include "wrapper/wrapper_state.h"

// Sets the option fields of `state`, and the controller's
// register_only_mode for --register_only. A value option given as the last
// argument has no value and is ignored.
void scan_command_line(int argc, const char* const* argv, WRAPPER_STATE& state, VBOX_BASE& vm);
