// The monitoring loop: once the VM is online, kelpvisor polls about once a
// second until one of the exits of the exit table ends the run. Each poll
// takes the client's requests once, refreshes the VM's state, follows the
// requests (suspend, resume, quit, abort, changed preferences), watches
// the guest's heartbeat and trigger files, accounts elapsed and CPU time
// and progress, reports them, and takes a checkpoint when one is due. Main
// thread only; time and sleeps go through state.env.
#pragma once

#include "vm/vm_control.h"
#include "wrapper/exit_paths.h"
#include "wrapper/wrapper_state.h"

// Polls until a poll finds an end, and takes it: never returns.
[[noreturn]] void run_monitoring_loop(WRAPPER_STATE& state, VM_CONTROL& vm);

// One poll: reads the client's requests once, then runs the poll's steps
// in order up to the first that finds an end, which it returns (nothing
// of the VM has been cleaned up yet). Without an end the poll also paces
// itself to a second and counts its elapsed time.
[[nodiscard]] MAYBE_END run_poll(WRAPPER_STATE& state, VM_CONTROL& vm);
