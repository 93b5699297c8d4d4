// The program's entry point: the start-up stages in their fixed order,
// the VM start-up sequence and then the monitoring loop. It ends the
// process through the runtime's ending calls; it returns only with the
// status 197 (job already over at start-up) or when the loop returns.
#pragma once

int run_kelpvisor(int argc, char** argv);
