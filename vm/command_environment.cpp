// The environment of a command: the C locale and the shell's own view of
// the variables it hands on.
#include "vm/command_environment.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

bool starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// A name of letters, digits and underscores, not starting with a digit,
// followed by '=': the entries the shell keeps.
bool shell_variable(const char* entry) {
    const char* c = entry;
    if (*c >= '0' && *c <= '9') return false;
    while ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_') ++c;
    return c != entry && *c == '=';
}

bool names_current_directory(const char* path) {
    struct stat named, current;
    return path && path[0] == '/' && stat(path, &named) == 0 && stat(".", &current) == 0 &&
           named.st_dev == current.st_dev && named.st_ino == current.st_ino;
}

}  // namespace

COMMAND_ENVIRONMENT::COMMAND_ENVIRONMENT() {
    static char c_locale[] = "LC_ALL=C";
    bool keep_pwd = names_current_directory(getenv("PWD"));
    if (!keep_pwd) {
        char directory[PATH_MAX];
        directory_named_ = getcwd(directory, sizeof directory) != nullptr;
        if (directory_named_) pwd_ = std::string("PWD=") + directory;
    }
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!shell_variable(*entry) || starts_with(*entry, "LC_ALL=") || starts_with(*entry, "LANGUAGE=")) continue;
        if (starts_with(*entry, "PWD=") && !keep_pwd) continue;
        entries_.push_back(*entry);
    }
    if (!pwd_.empty()) entries_.push_back(&pwd_[0]);
    entries_.push_back(c_locale);
    entries_.push_back(nullptr);
}
