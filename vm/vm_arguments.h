// Pieces shared by the controller's operations: argument texts and the
// run of a command whose output is not needed.
#pragma once

#include <string>

#include "vm/vbox_vm.h"

namespace vboxmanage {

// `value` between double quotes, escaped so that the shell takes it
// literally.
inline std::string quoted_arg(const std::string& value) {
    return "\"" + quote_value(value) + "\"";
}

// Runs one command and returns its result; `quiet` commands log no error
// and retry only the transient failures.
inline int run_step(VBOX_VM& vm, std::string command, const char* item, bool quiet = false) {
    std::string output;
    return vm.run_vboxmanage(command, output, item, !quiet, !quiet);
}

}  // namespace vboxmanage
