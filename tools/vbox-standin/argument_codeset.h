// The stand-in converts its arguments from its locale's codeset when it
// starts, as the hypervisor's tool does, and refuses an argument holding a
// byte that codeset cannot carry (a UTF-8 path under the C locale).
#pragma once

#include <string>
#include <vector>

namespace vbox_standin {

// Sets the stand-in's character type from the environment (LC_ALL,
// LC_CTYPE, LANG) and checks each of `words` against its codeset. Returns
// true when every word converts; otherwise false, with `message` the error
// line that names the first word that does not.
bool arguments_convert(const std::vector<std::string>& words, std::string& message);

}  // namespace vbox_standin
