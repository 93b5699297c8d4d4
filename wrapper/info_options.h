// The two requests a user types to learn about the program: "--help" (or
// "-h") prints a short usage, "--version" one line with the version, the
// build type and the target. They are recognised only as the first
// argument, and answered before anything else happens: no file is created
// or changed, no lock taken, no shared memory touched, no tool run.
#pragma once

// When argv[1] is one of the requests: prints the answer on standard output
// and returns the process exit status: 0, or 1 with a line on standard
// error when the answer could not be written (a full disk, a closed
// output). Otherwise returns -1 and does nothing; the caller then runs as
// usual.
int answer_info_request(int argc, const char* const* argv);
