// The VM start-up sequence: from a loaded job description to a running,
// online VM. It prepares the shared directories, names the VM and its
// media, sizes it, restores the times of the checkpoint file, finds an end
// that an earlier run decided but did not complete, brings the VM up,
// waits up to 300 seconds for it to come online and sends it the task's
// init data. Every failure on the way is handed back as an end of the exit
// table (a finish, or a temporary exit that lets the client retry) for the
// entry point to take.
#pragma once

#include "vm/vm_control.h"
#include "wrapper/exit_paths.h"
#include "wrapper/wrapper_state.h"

// Exit status of a task whose job duration was already used up by
// earlier runs; the entry point returns it without touching the VM.
constexpr int JOB_ALREADY_OVER = 197;
constexpr double ONLINE_TIMEOUT_SECONDS = 300;

// The steps before the VM is touched: the shared directory, the names
// and size of the VM and the times of the checkpoint file. Returns the end
// an earlier run recorded and did not carry out (recorded_end), if any.
[[nodiscard]] MAYBE_END prepare_vm(WRAPPER_STATE& state, VM_CONTROL& vm);
// True when earlier runs used up the job's duration: the entry point then
// returns JOB_ALREADY_OVER without touching the VM.
bool job_already_over(const WRAPPER_STATE& state);
// Brings the VM up, waits for it to come online and announces it. None
// when the VM is online and the monitoring loop may start; else the end
// the failure calls for (nothing of it taken yet).
[[nodiscard]] MAYBE_END start_vm(WRAPPER_STATE& state, VM_CONTROL& vm);

// The single steps of prepare_vm and start_vm.
// "shared" and the controller's scratch_dir (with enable_shared_directory), then
// the job's copy_to_shared files not yet in "shared".
void prepare_shared_directory(const VBOX_JOB& job, VM_CONTROL& vm);
// vm_base_name, vm_description and the media file names.
void name_vm(WRAPPER_STATE& state);
// vm_cpus and the job's memory_size_mb from the init data and options.
void size_vm(WRAPPER_STATE& state);
// Reads vbox_checkpoint.xml (a missing or damaged file gives zeros) and
// takes its ports and times.
void restore_checkpoint(WRAPPER_STATE& state);
// Waits until the VM is online and not restoring, or until
// online_deadline (now + 300 seconds) has passed.
void wait_for_online(WRAPPER_STATE& state, VM_CONTROL& vm);
