// The state-change lines a machine writes to VBox.log, for the changes the
// tool asks for and for the changes the scenario makes from outside.
#include <algorithm>

#include "tests/tools/vbox-standin/standin_fixture.h"
#include "tests/tools/vbox-standin/state_line_table.h"

namespace standin_test {
namespace {

class StateLinesTest : public StandinTest {
protected:
    LINES state_lines(const std::string& vm) { return state_lines_of(vm_log(vm)); }
};

// Start, pause, resume, save, restore and power off, as the controller
// drives them: each change in the log as the release writes it, or not at
// all for a release that logs them in a way nobody knows.
TEST_F(StateLinesTest, EachChangeTheToolMakesIsLoggedAsTheReleaseWritesIt) {
    struct CASE {
        const char* scenario;
        RELEASE release;
        bool silent;
    };
    const CASE cases[] = {{"version = 7.1.4r165100\n", {"", true}, false},
                          {"version = 5.2.44r139111\n", {".", true}, false},
                          {"version = 4.3.40r117519\n", {".", false}, false},
                          {"no_state_lines = 1\n", {"", true}, true}};
    int index = 0;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.scenario);
        set_scenario(c.scenario);
        std::string vm = "velix_lines" + std::to_string(index++);
        build_vm(vm, "");
        auto lines = [&](const std::vector<const char*>& changes) {
            LINES all;
            for (const char* change : changes) all = all + lines_of(change, c.release);
            return c.silent ? LINES() : all;
        };
        start_vm(vm);
        ASSERT_TRUE(wait_for_state(vm, "running"));
        ASSERT_EQ(run({"controlvm", vm, "pause"}).status, 0);
        ASSERT_EQ(run({"controlvm", vm, "resume"}).status, 0);
        ASSERT_EQ(run({"controlvm", vm, "savestate"}).status, 0);
        EXPECT_EQ(state_lines(vm), lines({"start", "pause", "resume", "save"}));

        start_vm(vm);
        ASSERT_TRUE(wait_for_state(vm, "running"));
        ASSERT_EQ(run({"controlvm", vm, "poweroff"}).status, 0);
        EXPECT_EQ(state_lines(vm), lines({"restore", "poweroff"}));
    }
}

// Each change made from outside at its moment: the state the tool then
// shows, whether the VM process lives on, and the lines the change left
// after the start's (none after a kill: the process just dies).
TEST_F(StateLinesTest, OutsideChangesHappenAtTheirMomentWithTheirLines) {
    struct CASE {
        const char* rules;
        const char* state;
        bool process_ends;
        LINES lines;
    };
    const CASE cases[] = {
        {"outside = 0.5 pause\n", "paused", false, lines_of("pause")},
        {"outside = 0.5 pause\noutside = 1 resume\n", "running", false, lines_of("pause") + lines_of("resume")},
        {"outside = 0.5 savestate\n", "saved", true, lines_of("save")},
        {"outside = 0.5 poweroff\n", "poweroff", true, lines_of("poweroff")},
        {"outside = 0.5 guest_poweroff\n", "poweroff", true, lines_of("guest_poweroff")},
        {"outside = 0.5 guru\n", "gurumeditation", false, lines_of("guru")},
        {"outside = 0.5 kill\n", "aborted", true, {}},
    };
    int index = 0;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.rules);
        set_scenario(c.rules);
        unlink((home_ + "/standin/fault_counts.txt").c_str());  // each rule counts afresh
        std::string vm = "velix_outside" + std::to_string(index++);
        build_vm(vm, "");
        start_vm(vm);
        int pid = logged_pid(vm);
        // Every rule played, then the state it leaves.
        const std::string rules = c.rules;
        auto played = [&] {
            std::string service_log = read_file(home_ + "/VBoxSVC.log");
            size_t count = 0;
            for (size_t at = 0; (at = service_log.find("played on machine '" + vm + "'", at)) != std::string::npos; ++at)
                ++count;
            return count == static_cast<size_t>(std::count(rules.begin(), rules.end(), '\n'));
        };
        EXPECT_TRUE(wait_until([&] { return played() && state_of(vm) == c.state; }, 60)) << state_of(vm);
        if (c.process_ends) {
            EXPECT_TRUE(wait_until([pid] { return !process_running(pid); }));
        } else {
            EXPECT_TRUE(process_running(pid));
        }
        EXPECT_EQ(state_lines(vm), lines_of("start") + c.lines);
        run({"controlvm", vm, "poweroff"});
    }
}

// An outside change is made once: the machine's next process, started
// after the change saved it, runs on past the moment.
TEST_F(StateLinesTest, AnOutsideChangeIsMadeOnceAcrossRuns) {
    set_scenario("outside = 0.3 savestate\n");
    const std::string vm = "velix_once";
    build_vm(vm, "");
    start_vm(vm);
    ASSERT_TRUE(wait_for_state(vm, "saved"));
    start_vm(vm);
    ASSERT_TRUE(wait_for_state(vm, "running"));
    double up = monotonic_seconds();
    ASSERT_TRUE(wait_until([&] { return guest_clock(vm) > 1.5; }));
    EXPECT_EQ(state_of(vm), "running") << "after " << monotonic_seconds() - up << " s";
}

}  // namespace
}  // namespace standin_test
