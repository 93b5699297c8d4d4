#include "support/file_util.h"

DIR_SCANNER::DIR_SCANNER(const std::string& path) {
    dir = opendir(path.c_str());
}

DIR_SCANNER::~DIR_SCANNER() {
    if (dir) closedir(dir);
}

bool DIR_SCANNER::next_entry(std::string& name) {
    if (!dir) return false;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        name = entry->d_name;
        return true;
    }
    return false;
}
