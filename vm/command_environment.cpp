#include "vm/command_environment.h"

#include <cstring>

namespace {

bool named(const char* entry, const char* name) {
    size_t length = strlen(name);
    return strncmp(entry, name, length) == 0 && entry[length] == '=';
}

}  // namespace

std::vector<std::string> command_environment(char* const* inherited) {
    std::vector<std::string> entries;
    for (char* const* entry = inherited; entry && *entry; ++entry) {
        if (named(*entry, "LC_ALL") || named(*entry, "LANGUAGE")) continue;
        entries.push_back(*entry);
    }
    entries.push_back("LC_ALL=C");
    return entries;
}
