// The search path under which VBoxManage is found.
#pragma once

#include <string>

// `old_path` with the directory of an installed VBoxManage in front:
// "/usr/bin/:" when "/usr/bin/VBoxManage" exists, otherwise
// "/usr/local/bin/:" when "/usr/local/bin/VBoxManage" does. Empty when
// neither exists (the path stays as it is). `exists` tells whether a file
// exists.
std::string vbox_search_path(const std::string& old_path, bool (*exists)(const char* path));
