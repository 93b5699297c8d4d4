// The reading of control_in messages: every item counts on its own,
// wherever it stands in the text; the timer worker records and, when it
// acts on control, carries out each request, a quit or an abort waiting
// for the end of a critical section; the watcher of a forked worker
// signals the worker.
#include "runtime/control_message.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "runtime/runtime_state.h"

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

// What the timer worker makes of one message, from the state it finds.
struct HANDLING_CASE {
    const char* name;
    bool act;        // act_on_control
    int critical;    // critical sections open
    bool suspended;  // before the message
    bool pending;    // a suspend deferred to the end of a critical section
    bool quit;       // a quit recorded before the message
    const char* message;
    int status;  // returned
    bool suspended_after, pending_after, quit_after, abort_after;
};

const int keep = control_keep_running;

const HANDLING_CASE handling_cases[] = {
    {"recorded only", false, 0, false, false, false, "<suspend/><quit/><abort/>", keep, true, false, true, true},
    {"resume recorded", false, 0, true, false, false, "<resume/>", keep, false, false, false, false},
    {"quit", true, 0, false, false, false, "<quit/>", 0, false, false, true, false},
    {"abort", true, 0, false, false, false, "<abort/>", abort_exit_status, false, false, false, true},
    {"quit before abort", true, 0, false, false, false, "<abort/><quit/>", 0, false, false, true, false},
    {"quit in a section waits", true, 1, false, false, false, "<quit/>", keep, false, false, true, false},
    {"standing quit after the section", true, 0, false, false, true, "", 0, false, false, true, false},
    {"suspend at once", true, 0, false, true, false, "<suspend/>", keep, true, false, false, false},
    {"suspend in a section deferred", true, 1, false, false, false, "<suspend/>", keep, false, true, false, false},
    {"resume drops a deferred suspend", true, 1, false, true, false, "<resume/>", keep, false, false, false, false},
    {"suspend then quit", true, 0, false, false, false, "<suspend/><quit/>", 0, true, false, true, false},
};

class ControlHandling : public ::testing::Test {
protected:
    void TearDown() override { set(HANDLING_CASE{}); }

    static void set(const HANDLING_CASE& c) {
        runtime_options = RUNTIME_OPTIONS();
        runtime_options.act_on_control = c.act;
        critical_depth = c.critical;
        velix_status.suspended = c.suspended;
        suspend_pending = c.pending;
        velix_status.quit_request = c.quit;
        velix_status.abort_request = 0;
        velix_status.reread_app_info = 0;
        have_network = 0;
    }
};

TEST_F(ControlHandling, EachRequestIsRecordedAndCarriedOutWhenActing) {
    for (const HANDLING_CASE& c : handling_cases) {
        SCOPED_TRACE(c.name);
        set(c);
        EXPECT_EQ(c.status, handle_control_message(c.message));
        EXPECT_EQ(c.suspended_after, velix_status.suspended == 1);
        EXPECT_EQ(c.pending_after, suspend_pending.load());
        EXPECT_EQ(c.quit_after, velix_status.quit_request == 1);
        EXPECT_EQ(c.abort_after, velix_status.abort_request == 1);
    }
}

TEST_F(ControlHandling, InformationItemsAreRecordedWhateverTheOptions) {
    for (bool act : {false, true}) {
        HANDLING_CASE c{};
        c.act = act;
        set(c);
        EXPECT_EQ(keep, handle_control_message("<reread_app_info/><network_available/>"));
        EXPECT_EQ(1, velix_status.reread_app_info);
        EXPECT_EQ(1, have_network);
    }
}

// The watcher stops and continues its worker, and names the status a
// quit or an abort ends it with.
TEST(WatcherControl, SignalsTheWorkerAndNamesTheEnd) {
    pid_t worker = fork();
    if (worker == 0) {
        for (;;) pause();
    }
    ASSERT_GT(worker, 0);
    int status = 0;
    EXPECT_EQ(keep, act_on_watcher_control(worker, "<suspend/>"));
    ASSERT_EQ(worker, waitpid(worker, &status, WUNTRACED));
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(keep, act_on_watcher_control(worker, "<resume/>"));
    ASSERT_EQ(worker, waitpid(worker, &status, WCONTINUED));
    EXPECT_TRUE(WIFCONTINUED(status));
    EXPECT_EQ(0, act_on_watcher_control(worker, "<abort/><quit/>"));
    EXPECT_EQ(abort_exit_status, act_on_watcher_control(worker, "<abort/>"));
    EXPECT_EQ(keep, act_on_watcher_control(worker, "<reread_app_info/>"));
    kill(worker, SIGKILL);
    waitpid(worker, &status, 0);
}

}  // namespace
