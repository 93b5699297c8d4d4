// The real VM controller, driven by a runner whose every VBoxManage run
// prints the fuzz input, for the targets of the readers of that output.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz_helpers.h"
#include "vm/vbox_vm.h"

struct FUZZ_VM {
    FUZZ_RUNNER runner;
    vboxmanage::VBOX_VM vm;

    FUZZ_VM(const uint8_t* data, size_t size) {
        enter_fuzz_dir();
        runner.output = input_text(data, size);
        vm.runner = &runner;
        vm.vm_base_name = "fuzz_vm";
        vm.vm_id = "fuzz_vm";
    }
};
