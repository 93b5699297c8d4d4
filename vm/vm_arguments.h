// Pieces of VBoxManage argument texts shared by the controller's
// operations.
#pragma once

#include <string>

#include "vm/vbox_vm.h"

namespace vboxmanage {

// `value` between double quotes, escaped so that the shell takes it
// literally.
inline std::string quoted_arg(const std::string& value) {
    return "\"" + quote_value(value) + "\"";
}

}  // namespace vboxmanage
