// The one reading of control_in messages, shared by the timer worker and
// the watcher of a forked worker: every item counts on its own, wherever
// it stands in the text.
#include "runtime/control_message.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// The items found, by name, in the order of the record.
std::string items_in(const char* message) {
    CONTROL_ITEMS items = parse_control_message(message);
    std::string names;
    auto add = [&](bool present, const char* name) {
        if (!present) return;
        if (!names.empty()) names += " ";
        names += name;
    };
    add(items.suspend, "suspend");
    add(items.resume, "resume");
    add(items.quit, "quit");
    add(items.abort, "abort");
    add(items.reread_app_info, "reread_app_info");
    add(items.network_available, "network_available");
    return names;
}

struct CONTROL_CASE {
    const char* message;
    const char* items;
};

// Most rows carry more than one item: a reader that stopped at the first
// item it knows (suspend, resume, quit, abort in that order) would lose
// the later ones, and one that read only the process-control items would
// lose the last two.
const CONTROL_CASE cases[] = {
    {"<suspend/><quit/>", "suspend quit"},
    {"<quit/><suspend/>", "suspend quit"},
    {"<resume/>\n<abort/>\n", "resume abort"},
    {"<suspend/><resume/>", "suspend resume"},
    {"<abort/><quit/>", "quit abort"},
    {"<suspend/><reread_app_info/><network_available/>", "suspend reread_app_info network_available"},
    {"<reread_app_info/>", "reread_app_info"},
    {"<network_available/>", "network_available"},
    {"noise<abort/>noise", "abort"},
    {"", ""},
    {"<suspend>", ""},
    {"<quit />", ""},
    {"<QUIT/>", ""},
};

TEST(ControlMessage, EveryItemIsFoundWhereverItStands) {
    for (const CONTROL_CASE& c : cases) {
        EXPECT_EQ(c.items, items_in(c.message)) << "message: " << c.message;
    }
}

}  // namespace
