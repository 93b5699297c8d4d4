// The two composite operations: bringing the task's VM from nothing to
// starting, and removing it with its media.
#include "runtime/velix_api.h"
#include "support/error_codes.h"
#include "vm/vbox_base.h"

namespace {

// Gives VirtualBox time to finish removing the VM and its media before the
// caller goes on.
constexpr double TEAR_DOWN_PAUSE_SECONDS = 5.0;

}  // namespace

int VBOX_BASE::bring_up(bool from_snapshot) {
    int result = query_registration();
    if (result == E_TIMED_OUT) return VM_RETRY_LATER;
    if (result == E_ABSENT) {
        if (vbox_file_exists()) {
            result = register_saved_vm();
        } else {
            if (disk_image_known()) {
                result = purge_stale_vm();
                if (result) return result;
            }
            result = build_vm();
        }
        if (result) return result;
    }

    if (register_only_mode) return E_FILE_OPEN;
    vm_id = vm_base_name;

    refresh_state(false);
    if (is_online && power_off() != 0) return E_STILL_RUNNING;

    if (from_snapshot) {
        result = restore_snapshot();
        if (result) return result;
    }

    if (velix_status.no_heartbeat || velix_status.quit_request) return VM_RETRY_LATER;
    return power_on();
}

void VBOX_BASE::tear_down() {
    power_off();
    unregister_vm(true);
    runner->pause(TEAR_DOWN_PAUSE_SECONDS);
}
