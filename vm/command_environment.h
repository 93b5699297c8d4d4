// The environment a VBoxManage run gets: the caller's own, with the locale
// set so that the tool's messages (which callers search for texts) come
// out untranslated.
#pragma once

#include <string>
#include <vector>

// `inherited` (null-terminated "NAME=value" entries, as environ) with
// LC_ALL=C in place of any LC_ALL and without LANGUAGE.
std::vector<std::string> command_environment(char* const* inherited);
