// The environment a VBoxManage run gets: the caller's own, with the locale
// set so that the tool's messages (which callers search for texts) come
// out untranslated while its arguments (UTF-8 paths among them) keep a
// codeset that can hold them.
#pragma once

#include <string>
#include <vector>

// `inherited` (null-terminated "NAME=value" entries, as environ) without
// LC_ALL, LANGUAGE, LC_MESSAGES and LC_CTYPE, followed by LC_MESSAGES=C
// and LC_CTYPE set to the character type the caller had (the first of
// LC_ALL, LC_CTYPE, LANG that is set and not empty), or to C.UTF-8 where
// that is C or POSIX or nothing is set.
std::vector<std::string> command_environment(char* const* inherited);
