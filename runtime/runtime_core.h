// The start-up steps shared by the two ways a process carries the runtime:
// the application's own process (start_runtime, from velix_init_with_options)
// and the parent of fork mode, which watches a forked worker with the
// channels and the slot lock but no timer worker (init_runtime_core).
// Main thread only, before any other thread of the runtime exists.
#pragma once

#include "runtime/velix_api.h"

// Copies the options, starts diagnostics if not yet started, takes the slot
// lock (primary_process), loads the init data, attaches the client's
// channels or falls back to standalone mode, and sets the counters. 0, or
// the diagnostics' error. A lock held by another instance ends the process
// with a temporary exit.
int init_runtime_core(const RUNTIME_OPTIONS& options);
// init_runtime_core, then the timer worker, and with act_on_control the
// SIGALRM handler and the 0.1 s interval timer. 0, the core's error, the
// pthread error number, or -1 when the handler or the timer cannot be set.
int start_runtime(const RUNTIME_OPTIONS& options);
