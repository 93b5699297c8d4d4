// One client session: the task started in its slot, watched and talked to
// through the channels until it ends, started again after a temporary exit
// or a quit (up to the restart limit), and a summary at the end.
#pragma once

#include "tools/velix-client/client_options.h"

// The process exit status of velix-client: 0 when the task finished with
// status 0, 1 when it ended in any other way, 2 when the session could not
// be set up (message on standard error).
int run_session(const CLIENT_OPTIONS& options);
