// The text of the client's control messages and what it means: the items
// the parser looks for, the timer worker's reading (each request recorded,
// and carried out with act_on_control) and the fork-mode watcher's (signals
// to its worker). They stand together so that both readers agree on every
// item, and on a quit winning over an abort.
#include "runtime/control_message.h"

#include <signal.h>

#include <cstring>

#include "runtime/runtime_state.h"
#include "support/proc_util.h"

namespace {

struct CONTROL_ITEM_TEXT {
    const char* text;
    bool CONTROL_ITEMS::*item;
};

const CONTROL_ITEM_TEXT item_texts[] = {
    {"<suspend/>", &CONTROL_ITEMS::suspend},
    {"<resume/>", &CONTROL_ITEMS::resume},
    {"<quit/>", &CONTROL_ITEMS::quit},
    {"<abort/>", &CONTROL_ITEMS::abort},
    {"<reread_app_info/>", &CONTROL_ITEMS::reread_app_info},
    {"<network_available/>", &CONTROL_ITEMS::network_available},
};

}  // namespace

CONTROL_ITEMS parse_control_message(const char* message) {
    CONTROL_ITEMS items;
    for (const CONTROL_ITEM_TEXT& t : item_texts) items.*t.item = strstr(message, t.text) != nullptr;
    return items;
}

int handle_control_message(const char* message) {
    bool act = runtime_options.act_on_control != 0;
    CONTROL_ITEMS items = parse_control_message(message);
    if (items.suspend) {
        if (!act) {
            velix_status.suspended = 1;
        } else if (critical_depth > 0) {
            suspend_pending = true;
        } else {
            velix_status.suspended = 1;
            suspend_pending = false;
            hold_while_suspended(false);
        }
    }
    if (items.resume) {
        if (act) {
            if (velix_status.suspended && runtime_options.control_descendants) {
                stop_or_continue_descendants(true);
            } else if (!velix_status.suspended) {
                suspend_pending = false;
            }
        }
        velix_status.suspended = 0;
    }
    if (velix_status.quit_request || items.quit) {
        velix_status.quit_request = 1;
        if (critical_depth == 0 && act) return 0;
    }
    if (velix_status.abort_request || items.abort) {
        velix_status.abort_request = 1;
        if (critical_depth == 0 && act) return abort_exit_status;
    }
    if (items.reread_app_info) velix_status.reread_app_info = 1;
    if (items.network_available) have_network = 1;
    return control_keep_running;
}

int act_on_watcher_control(pid_t worker, const char* message) {
    CONTROL_ITEMS items = parse_control_message(message);
    if (items.suspend) kill(worker, SIGSTOP);
    if (items.resume) kill(worker, SIGCONT);
    if (items.quit) return 0;
    if (items.abort) return abort_exit_status;
    return control_keep_running;
}
