// The volunteer's CPU and network limits applied to the VM.
#pragma once

#include "initdata/app_init_data.h"
#include "vm/vm_control.h"

// Sets the VM's CPU execution cap from the preference cpu_usage_limit
// (0 means 100, below 1 means 1) and, when the preferences limit the
// bandwidth, its network limit in kilobytes per second: the download limit
// when it is the smaller one or the only one, else the upload limit.
void apply_throttles(const APP_INIT_DATA& aid, VM_CONTROL& vm);
