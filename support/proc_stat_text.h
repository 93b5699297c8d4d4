// Reading a stat file of /proc with plain system calls (no stdio), for the
// process scans of the support library.
#pragma once

// The kernel's stat lines are far shorter; a longer text is cut.
constexpr int PROC_STAT_TEXT_SIZE = 1024;

// The first PROC_STAT_TEXT_SIZE - 1 bytes of `path`, NUL-terminated; false
// when it cannot be opened or is empty.
bool read_stat_text(const char* path, char (&text)[PROC_STAT_TEXT_SIZE]);
// The same for "/proc/<pid>/stat".
bool read_stat_text(int pid, char (&text)[PROC_STAT_TEXT_SIZE]);
