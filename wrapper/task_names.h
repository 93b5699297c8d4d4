// The name a task gives its VM: "velix_" and the first 16 hexadecimal
// digits of its result name's digest, so that each task of a host has a
// VM of its own and finds it again after a restart; "velix_standalone"
// for a run without a client. The host report judges VMs by the same rule.
#pragma once

#include <string>

#include "support/md5.h"

constexpr const char* STANDALONE_VM_NAME = "velix_standalone";

inline std::string task_vm_name(const std::string& result_name) {
    return "velix_" + md5_hex_of_string(result_name).substr(0, 16);
}
