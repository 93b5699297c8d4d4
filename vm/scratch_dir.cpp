// The task's scratch directory, next to the project's files.
#include "initdata/app_init_data.h"
#include "vm/vbox_vm.h"

bool get_scratch_dir(const APP_INIT_DATA& aid, std::string& dir) {
    // Without a project directory (standalone, or init data without one) the
    // scratch directory stays in the slot rather than at the root of the
    // file system.
    dir = aid.project_dir[0] != 0 ? std::string(aid.project_dir) + "/scratch" : slot_path("scratch");
    return !dir.empty();
}
