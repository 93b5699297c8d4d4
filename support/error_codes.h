// Error codes shared by every subsystem: 0 is success, failures are the
// negative codes below (and the other numbers of the platform table, which
// exist only as numbers with messages).
#pragma once

constexpr int E_NO_MEMORY = -101;
constexpr int E_SYS_WRITE = -103;
constexpr int E_FILE_WRITE = -105;
constexpr int E_FILE_OPEN = -108;
constexpr int E_FILE_REMOVE = -110;
constexpr int E_XML_SYNTAX = -112;
constexpr int E_NULL_POINTER = -116;
constexpr int E_SYS_OPEN = -121;
constexpr int E_RUSAGE = -132;
constexpr int E_SHM_GET = -144;
constexpr int E_SHM_CTL = -145;
constexpr int E_SHM_ATTACH = -146;
constexpr int E_FORK_CALL = -147;
constexpr int E_EXEC_CALL = -148;
constexpr int E_STILL_RUNNING = -149;
constexpr int E_SOCKET_CALL = -153;
constexpr int E_FCNTL_CALL = -154;
constexpr int E_ABSENT = -161;
constexpr int E_KILL_CALL = -164;
constexpr int E_BAD_PARAMETER = -178;
constexpr int E_SIGNAL_SETUP = -179;
constexpr int E_BIND_CALL = -180;
constexpr int E_TIMED_OUT = -182;
constexpr int E_DIR_MAKE = -192;
constexpr int E_ALREADY_RUNNING = -194;
constexpr int E_FLUSH_CALL = -216;
constexpr int E_SYNC_CALL = -217;

// The message of a code in the platform's error table (0, the negative
// codes from -100 to -240 with gaps, and nine HTTP status codes). Codes
// outside it give "Error %d", formatted into one static buffer that the
// next such call overwrites.
const char* error_message(int code);
