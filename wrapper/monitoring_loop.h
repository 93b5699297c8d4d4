// The monitoring loop: once the VM is online, kelpvisor polls about once a
// second until one of the exits of the exit table ends the run. Each poll
// refreshes the VM's state, follows the client's requests (suspend,
// resume, quit, abort, changed preferences), watches the guest's heartbeat
// and trigger files, accounts elapsed and CPU time and progress, reports
// them, and takes a checkpoint when one is due. Main thread only; time and
// sleeps go through state.env.
#pragma once

#include "vm/vbox_base.h"
#include "wrapper/wrapper_state.h"

// Polls until the run ends; it does not return (the result type lets the
// entry point hand it on).
int run_monitoring_loop(WRAPPER_STATE& state, VBOX_BASE& vm);

// One poll, including its pacing sleep and the elapsed-time step. Returns
// unless an exit ended the run.
void run_poll(WRAPPER_STATE& state, VBOX_BASE& vm);
