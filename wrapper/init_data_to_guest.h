// The first message on the floppy channel: who the task runs for. With the
// job's enable_qmol_dataformat it is six VELIX_ variable lines, otherwise
// the whole init_data.xml of the slot directory. Sent once per run, after
// the VM has come online; nothing is sent when the job has no floppy.
#pragma once

#include "initdata/app_init_data.h"
#include "vm/vm_control.h"

void send_init_data_to_guest(const APP_INIT_DATA& aid, const VBOX_JOB& job, VM_CONTROL& vm);
