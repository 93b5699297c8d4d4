// The real VM controller, seen through the driver's face and driven by a
// runner whose VBoxManage runs print the fuzz input, for the targets of
// the readers of that output. A reader below the face is reached through
// the operation that runs it; a target whose reader runs late in a
// bring-up gives the input to the reader's command only, so that no
// earlier step ends the bring-up on what the input says.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_helpers.h"
#include "initdata/app_init_data.h"
#include "job/vbox_job.h"
#include "vm/build_record.h"
#include "vm/vm_control.h"

struct FUZZ_VM {
    FUZZ_RUNNER runner;
    std::unique_ptr<VM_CONTROL> vm = make_vm_control(runner);
    VM_SETTINGS settings;
    VBOX_JOB job;
    APP_INIT_DATA init_data;

    // The VM "fuzz_vm"; no build of it recorded in the slot (an earlier
    // input's bring-up may have left one).
    FUZZ_VM(const uint8_t* data, size_t size) {
        enter_fuzz_dir();
        clear_vm_build_record();
        runner.output = input_text(data, size);
        settings.vm_base_name = "fuzz_vm";
        configure();
    }

    // Hands settings, job and init_data to the controller.
    void configure() { vm->configure(settings, job, init_data); }

    // A bring-up that registers or builds the VM and stops before its
    // start, as when the client is quitting.
    int bring_up_unstarted() {
        configure();
        return vm->bring_up(false, [] { return true; });
    }
};
