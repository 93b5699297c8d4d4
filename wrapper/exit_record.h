// The end of a run, once decided, kept in the slot directory: the file
// "vbox_task_outcome" is written in one step before the first clean-up
// step that destroys anything (the VM and its media, a trigger file). A
// run killed after that point leaves it behind, and the next start
// completes the clean-up and ends the task in the same way instead of
// starting the VM. A finish keeps the file (the task is over); a temporary
// exit removes it just before its marker is written.
#pragma once

#include <string>

struct EXIT_RECORD {
    int exit_id = 0;       // the exit row (EXIT_ID as a number)
    int value = 0;         // the finish status or the temporary exit's delay
    bool notice = false;
    std::string message;   // reason or message; may be empty
};

// False when there is no record or it cannot be read whole.
bool read_exit_record(EXIT_RECORD& record);
// 0, or the file helper's error code.
int write_exit_record(const EXIT_RECORD& record);
void clear_exit_record();
