#include "vm/search_path.h"

namespace {

struct INSTALL_DIR {
    const char* tool;
    const char* prefix;
};

// In order of preference: the first one present wins.
constexpr INSTALL_DIR install_dirs[] = {
    {"/usr/bin/VBoxManage", "/usr/bin/:"},
    {"/usr/local/bin/VBoxManage", "/usr/local/bin/:"},
};

}  // namespace

std::string vbox_search_path(const std::string& old_path, bool (*exists)(const char* path)) {
    for (const INSTALL_DIR& dir : install_dirs) {
        if (exists(dir.tool)) return dir.prefix + old_path;
    }
    return std::string();
}
