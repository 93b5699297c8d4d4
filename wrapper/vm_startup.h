// The VM start-up sequence: from a loaded job description to a running,
// online VM. It prepares the shared directories, names the VM and its
// media, sizes it, restores the times of the checkpoint file, carries out
// an end that an earlier run decided but did not complete, brings the
// VM up, waits up to 300 seconds for it to come online and sends it the
// task's init data. Every failure on the way ends the run through the exit
// table (a finish, or a temporary exit that lets the client retry).
#pragma once

#include "vm/vbox_base.h"
#include "wrapper/wrapper_state.h"

// Exit status of a task whose job duration was already used up by
// earlier runs; the entry point returns it without touching the VM.
constexpr int JOB_ALREADY_OVER = 197;
constexpr double ONLINE_TIMEOUT_SECONDS = 300;

// The whole sequence. 0 when the VM is online and the monitoring loop may
// start, or JOB_ALREADY_OVER. Other ends do not return, except temporary
// exits whose marker file could not be written (the sequence goes on).
int start_vm(WRAPPER_STATE& state, VBOX_BASE& vm);

// The single steps, in the order start_vm runs them.
// "shared" and the controller's scratch_dir (with enable_shared_directory), then
// the job's copy_to_shared files not yet in "shared".
void prepare_shared_directory(VBOX_BASE& vm);
// vm_base_name, vm_description and the media file names.
void name_vm(WRAPPER_STATE& state, VBOX_BASE& vm);
// vm_cpus and the job's memory_size_mb from the init data and options.
void size_vm(WRAPPER_STATE& state, VBOX_BASE& vm);
// Reads vbox_checkpoint.xml (a missing or damaged file gives zeros) and
// takes its ports and times.
void restore_checkpoint(WRAPPER_STATE& state, VBOX_BASE& vm);
// Waits until the VM is online and not restoring, or until
// online_deadline (now + 300 seconds) has passed.
void wait_for_online(WRAPPER_STATE& state, VBOX_BASE& vm);
