// The state-change lines a machine writes to VBox.log, for the changes the
// tool asks for and for the changes the scenario makes from outside.
#include <algorithm>

#include "tests/tools/vbox-standin/standin_fixture.h"

namespace standin_test {
namespace {

class StateLinesTest : public StandinTest {
protected:
    // The log's state-change lines without their time stamps, Guru
    // Meditation's block as its one headline.
    std::vector<std::string> state_lines(const std::string& vm) {
        std::vector<std::string> lines;
        std::string log = vm_log(vm);
        size_t start = 0;
        while (start < log.size()) {
            size_t end = log.find('\n', start);
            if (end == std::string::npos) end = log.size();
            std::string text = log.substr(start, end - start);
            start = end + 1;
            if (text.size() > 16) text = text.substr(16);
            if (text.find("Changing the VM state") == 0 || text.find("Console:") == 0 ||
                text.find("Guru Meditation") != std::string::npos) {
                size_t guru = text.find("VCPU0:");
                lines.push_back(guru == std::string::npos ? text : text.substr(guru));
            }
        }
        return lines;
    }

    std::string last_state_line(const std::string& vm) {
        std::vector<std::string> lines = state_lines(vm);
        return lines.empty() ? "" : lines.back();
    }
};

std::vector<std::string> vmm(const std::vector<std::string>& names, const char* end = "") {
    std::vector<std::string> lines;
    for (size_t i = 1; i < names.size(); ++i) {
        lines.push_back("Changing the VM state from '" + names[i - 1] + "' to '" + names[i] + "'" + end);
    }
    return lines;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> console(const std::string& state) {
    return {"Console: Machine state changed to '" + state + "'"};
}

// Start, pause, resume, save, restore and power off, as the controller
// drives them: each change in the log as the release writes it, or not at
// all for a release that logs them in a way nobody knows.
TEST_F(StateLinesTest, EachChangeTheToolMakesIsLoggedAsTheReleaseWritesIt) {
    struct CASE {
        const char* scenario;
        const char* vmm_end;
        bool console_lines;
        bool silent;
    };
    const CASE cases[] = {{"version = 7.1.4r165100\n", "", true, false},
                          {"version = 5.2.44r139111\n", ".", true, false},
                          {"version = 4.3.40r117519\n", ".", false, false},
                          {"no_state_lines = 1\n", "", true, true}};
    int index = 0;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.scenario);
        set_scenario(c.scenario);
        std::string vm = "velix_lines" + std::to_string(index++);
        build_vm(vm, "");
        auto main_view = [&](const std::string& state) {
            return c.console_lines ? console(state) : std::vector<std::string>();
        };
        start_vm(vm);
        ASSERT_TRUE(wait_for_state(vm, "running"));
        ASSERT_EQ(run({"controlvm", vm, "pause"}).status, 0);
        ASSERT_EQ(run({"controlvm", vm, "resume"}).status, 0);
        ASSERT_EQ(run({"controlvm", vm, "savestate"}).status, 0);
        std::vector<std::string> first_run =
            main_view("Starting") + vmm({"CREATING", "CREATED", "POWERING_ON", "RUNNING"}, c.vmm_end) +
            main_view("Running") + vmm({"RUNNING", "SUSPENDING", "SUSPENDED"}, c.vmm_end) +
            main_view("Paused") + vmm({"SUSPENDED", "RESUMING", "RUNNING"}, c.vmm_end) +
            main_view("Running") + main_view("Saving") +
            vmm({"RUNNING", "SUSPENDING", "SUSPENDED", "SAVING", "SUSPENDED", "POWERING_OFF", "OFF",
                 "DESTROYING", "TERMINATED"},
                c.vmm_end) +
            main_view("Saved");
        if (c.silent) first_run.clear();
        EXPECT_EQ(state_lines(vm), first_run);

        start_vm(vm);
        ASSERT_TRUE(wait_for_state(vm, "running"));
        ASSERT_EQ(run({"controlvm", vm, "poweroff"}).status, 0);
        std::vector<std::string> second_run =
            main_view("Restoring") +
            vmm({"CREATING", "CREATED", "LOADING", "SUSPENDED", "RESUMING", "RUNNING"}, c.vmm_end) +
            main_view("Running") + main_view("Stopping") +
            std::vector<std::string>{"Console::powerDown(): A request to power off the VM has been "
                                     "issued (mMachineState=Stopping, InUninit=0)"} +
            vmm({"RUNNING", "POWERING_OFF", "OFF", "DESTROYING", "TERMINATED"}, c.vmm_end) +
            main_view("PoweredOff");
        if (c.silent) second_run.clear();
        EXPECT_EQ(state_lines(vm), second_run);
    }
}

// Each change made from outside at its moment: the state the tool then
// shows, whether the VM process lives on, and the log's last state line
// (none after a kill: the process just dies).
TEST_F(StateLinesTest, OutsideChangesHappenAtTheirMomentWithTheirLines) {
    struct CASE {
        const char* rules;
        const char* state;
        bool process_ends;
        const char* last_line;
    };
    const CASE cases[] = {
        {"outside = 0.5 pause\n", "paused", false, "Console: Machine state changed to 'Paused'"},
        {"outside = 0.5 pause\noutside = 1 resume\n", "running", false,
         "Console: Machine state changed to 'Running'"},
        {"outside = 0.5 savestate\n", "saved", true, "Console: Machine state changed to 'Saved'"},
        {"outside = 0.5 poweroff\n", "poweroff", true, "Console: Machine state changed to 'PoweredOff'"},
        {"outside = 0.5 guest_poweroff\n", "poweroff", true,
         "Console: Machine state changed to 'PoweredOff'"},
        {"outside = 0.5 guru\n", "gurumeditation", false, "Console: Machine state changed to 'Stuck'"},
        {"outside = 0.5 kill\n", "aborted", true, "Console: Machine state changed to 'Running'"},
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
        EXPECT_EQ(last_state_line(vm), c.last_line);
        std::string log = vm_log(vm);
        bool guru = std::string(c.state) == "gurumeditation";
        EXPECT_EQ(log.find("VCPU0: Guru Meditation") != std::string::npos, guru);
        bool requested_off = std::string(c.rules).find(" poweroff") != std::string::npos;
        EXPECT_EQ(log.find("Console::powerDown()") != std::string::npos, requested_off);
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
