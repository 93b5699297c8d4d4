#include "vm/command_environment.h"

#include <cstring>

namespace {

// The value of `entry` when it sets `name`, else null.
const char* value_of(const char* entry, const char* name) {
    size_t length = strlen(name);
    return strncmp(entry, name, length) == 0 && entry[length] == '=' ? entry + length + 1 : nullptr;
}

// Variables the run gets only as set below.
constexpr const char* REPLACED[] = {"LC_ALL", "LANGUAGE", "LC_MESSAGES", "LC_CTYPE"};

// Where the caller's character type comes from, in the C library's order.
constexpr const char* CTYPE_SOURCES[] = {"LC_ALL", "LC_CTYPE", "LANG"};

// A character type whose codeset is ASCII: it cannot hold a UTF-8 path.
bool ascii_only(const std::string& ctype) {
    return ctype.empty() || ctype == "C" || ctype == "POSIX";
}

}  // namespace

std::vector<std::string> command_environment(char* const* inherited) {
    std::vector<std::string> entries;
    const char* ctype_of[3] = {nullptr, nullptr, nullptr};
    for (char* const* entry = inherited; entry && *entry; ++entry) {
        for (size_t i = 0; i < 3; ++i) {
            const char* value = value_of(*entry, CTYPE_SOURCES[i]);
            if (value && *value && !ctype_of[i]) ctype_of[i] = value;
        }
        bool replaced = false;
        for (const char* name : REPLACED) replaced = replaced || value_of(*entry, name);
        if (!replaced) entries.push_back(*entry);
    }
    std::string ctype;
    for (const char* value : ctype_of) {
        if (value) {
            ctype = value;
            break;
        }
    }
    entries.push_back("LC_MESSAGES=C");
    entries.push_back("LC_CTYPE=" + (ascii_only(ctype) ? std::string("C.UTF-8") : ctype));
    return entries;
}
