// The task's scratch directory, next to the project's files.
#include "initdata/app_init_data.h"
#include "runtime/velix_api.h"
#include "vm/vbox_base.h"

bool get_scratch_dir(std::string& dir) {
    APP_INIT_DATA aid;
    velix_copy_init_data(aid);
    // Without a project directory (no init data) there is no scratch
    // directory rather than one at the root of the file system.
    dir = aid.project_dir[0] != 0 ? std::string(aid.project_dir) + "/scratch" : std::string();
    return !dir.empty();
}
