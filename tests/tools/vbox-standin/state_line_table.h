// The state-change lines a VM log shows for each change of a machine, as
// the hypervisor's VM process writes them, and the reading of those lines
// out of a VBox.log. Shared by the tests of both kinds of machine.
#pragma once

#include <string>
#include <vector>

namespace standin_test {

using LINES = std::vector<std::string>;

inline LINES operator+(LINES a, const LINES& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// How a release writes the lines: the VMM's end their line with a period
// before 6.0, Main's view is logged from 5.0 on.
struct RELEASE {
    const char* vmm_end = "";
    bool console_lines = true;
};

// The lines of one change: "start", "restore", "pause", "resume", "save",
// "poweroff" (asked for by a program), "guest_poweroff", "guru"; "kill"
// and any other name have none.
inline LINES lines_of(const std::string& change, const RELEASE& release = RELEASE()) {
    auto vmm = [&](const LINES& states) {
        LINES lines;
        for (size_t i = 1; i < states.size(); ++i) {
            lines.push_back("Changing the VM state from '" + states[i - 1] + "' to '" + states[i] + "'" +
                            release.vmm_end);
        }
        return lines;
    };
    auto main_view = [&](const std::string& state) {
        return release.console_lines ? LINES{"Console: Machine state changed to '" + state + "'"} : LINES();
    };
    const LINES off = {"POWERING_OFF", "OFF", "DESTROYING", "TERMINATED"};
    if (change == "start")
        return main_view("Starting") + vmm({"CREATING", "CREATED", "POWERING_ON", "RUNNING"}) + main_view("Running");
    if (change == "restore")
        return main_view("Restoring") + vmm({"CREATING", "CREATED", "LOADING", "SUSPENDED", "RESUMING", "RUNNING"}) +
               main_view("Running");
    if (change == "pause") return vmm({"RUNNING", "SUSPENDING", "SUSPENDED"}) + main_view("Paused");
    if (change == "resume") return vmm({"SUSPENDED", "RESUMING", "RUNNING"}) + main_view("Running");
    if (change == "save")
        return main_view("Saving") + vmm(LINES{"RUNNING", "SUSPENDING", "SUSPENDED", "SAVING", "SUSPENDED"} + off) +
               main_view("Saved");
    if (change == "poweroff")
        return main_view("Stopping") +
               LINES{"Console::powerDown(): A request to power off the VM has been issued "
                     "(mMachineState=Stopping, InUninit=0)"} +
               vmm(LINES{"RUNNING"} + off) + main_view("PoweredOff");
    if (change == "guest_poweroff") return main_view("Stopping") + vmm(LINES{"RUNNING"} + off) + main_view("PoweredOff");
    if (change == "guru")
        return LINES{"VCPU0: Guru Meditation 1155 (VINF_EM_TRIPLE_FAULT)"} + vmm({"RUNNING", "GURU_MEDITATION"}) +
               main_view("Stuck");
    return LINES();
}

// The state-change lines of a VM log without their time stamps, a Guru
// Meditation's block as its one headline.
inline LINES state_lines_of(const std::string& log) {
    LINES lines;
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

}  // namespace standin_test
