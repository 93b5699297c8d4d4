// kelpvisor --check-job [SLOT]: reads the slot's vbox_job.xml and looks at
// its input files as a start of the task would, without VirtualBox, the
// client or any change to the slot, and prints one line per problem.
#pragma once

#include <string>

// Prints each problem of the job file and of the slot's inputs on standard
// output (the reader's own log lines are dropped), then one closing line.
// Returns the exit status: 0 when nothing was found, 1 otherwise (also
// when `slot` is no directory that can be entered, or the lines could not
// be written).
int run_job_check(const std::string& slot);

// The host's physical memory in megabytes; 0 when it cannot be told.
double host_memory_mb();
