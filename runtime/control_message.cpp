#include "runtime/control_message.h"

#include <cstring>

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
