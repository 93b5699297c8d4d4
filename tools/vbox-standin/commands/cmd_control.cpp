// startvm, controlvm, debugvm: running machines. The scenario can make the
// host refuse every start with the error lines it gives.
#include <fnmatch.h>
#include <signal.h>

#include <cstdio>

#include "tools/vbox-standin/commands/commands.h"
#include "tools/vbox-standin/commands/result_codes.h"
#include "tools/vbox-standin/text_util.h"
#include "tools/vbox-standin/machines/vm_process.h"
#include "tools/vbox-standin/registry/vm_runtime.h"

namespace vbox_standin {
namespace {

constexpr double start_limit_seconds = 30;
constexpr double request_limit_seconds = 60;

enum class VALUE_KIND { NONE, PERCENT, ON_OFF };

struct CONTROL_ACTION {
    const char* name;
    const char* request;         // what the VM process is asked
    const char* allowed_states;  // "|"-separated; empty: any while running
    const char* slow_key;        // the scenario key that makes it slow
    VALUE_KIND value;
};

const CONTROL_ACTION control_actions[] = {
    {"pause", "pause", "running", "", VALUE_KIND::NONE},
    {"resume", "resume", "paused", "", VALUE_KIND::NONE},
    {"savestate", "savestate", "running|paused", "slow_saving", VALUE_KIND::NONE},
    {"poweroff", "poweroff", "", "slow_stopping", VALUE_KIND::NONE},
    {"cpuexecutioncap", "cpucap", "", "", VALUE_KIND::PERCENT},
    {"setlinkstate1", "cable", "running|paused", "", VALUE_KIND::ON_OFF},
};

bool state_allowed(const CONTROL_ACTION& action, const std::string& state) {
    return *action.allowed_states == '\0' || is_one_of(action.allowed_states, state);
}

bool valid_value(VALUE_KIND kind, const std::string& value) {
    if (kind == VALUE_KIND::ON_OFF) return value == "on" || value == "off";
    long long percent;
    return parse_integer_in(value, 1, 100, percent);
}

// A start the host refuses: each scenario line as an error, then the
// console's failure code; no VM process is made.
int report_start_refused(const SCENARIO& scenario) {
    for (const std::string& line : scenario.lines("startvm_error")) {
        fprintf(stderr, "VBoxManage: error: %s\n", line.c_str());
    }
    fprintf(stderr,
            "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component "
            "ConsoleWrap, interface IConsole\n");
    return 1;
}

}  // namespace

int cmd_startvm(CONTEXT& context) {
    OPTION_LIST options;
    std::vector<std::string> positional;
    std::string error;
    if (!parse_options(context.args, 0, {{"--type", true}}, options, positional, error) ||
        positional.size() != 1) {
        return report_syntax_error(error.empty() ? "startvm takes one machine" : error);
    }
    std::string type = option_value(options, "--type", "gui");
    if (type != "headless" && type != "gui") {
        return report_syntax_error("Invalid session type '" + type + "'");
    }
    REGISTRY_LOCK lock(context.registry);
    VM_RECORD vm;
    if (!lookup_machine(context, positional[0], vm)) return 1;
    OBSERVED_STATE observed = observe_machine(context.registry, vm);
    if (observed.session_locked()) {
        return report_failure(VBOX_E_INVALID_OBJECT_STATE,
                              "The machine '" + vm.name + "' is in use by a running session");
    }
    if (!context.scenario.lines("startvm_error").empty()) {
        return report_start_refused(context.scenario);
    }
    std::string run = context.registry.run_dir(vm.uuid);
    if (observed.running) {
        // A process that never came online is replaced by the new one.
        kill(observed.status.pid, SIGKILL);
        double gone_by = monotonic_seconds() + start_limit_seconds;
        while (process_running(observed.status.pid) && monotonic_seconds() < gone_by)
            sleep_seconds(0.02);
    }
    remove_tree(run);
    make_directories(run);
    START_REQUEST start;
    start.scenario_path = context.scenario.path;
    start.from_saved = vm.state == "saved";
    start.clock = start.from_saved ? vm.clock : 0;
    write_start_request(run, start);
    VM_STATUS status;
    status.spawned = now_seconds();
    write_vm_status(run, status);
    vm.state = "poweroff";
    vm.clock = 0;
    context.registry.save_machine(vm);
    if (launch_vm_process(context.registry.home(), vm.uuid) != 0) {
        remove_tree(run);
        return report_failure(E_FAIL, "Could not start the VM process of '" + vm.name + "'");
    }
    lock.release();
    double deadline = monotonic_seconds() + start_limit_seconds;
    while (monotonic_seconds() < deadline) {
        if (!is_directory(run) || (read_vm_status(run, status) && status.pid != 0)) {
            printf("Machine '%s' started.\n", vm.name.c_str());
            return 0;
        }
        sleep_seconds(0.02);
    }
    return report_failure(E_FAIL, "The VM process of '" + vm.name + "' did not come up");
}

int cmd_controlvm(CONTEXT& context) {
    if (context.args.size() < 2) return report_syntax_error("controlvm <vm> <action>");
    const CONTROL_ACTION* action = nullptr;
    for (const CONTROL_ACTION& a : control_actions) {
        if (context.args[1] == a.name) action = &a;
    }
    if (!action) return report_syntax_error("Invalid controlvm action '" + context.args[1] + "'");
    bool takes_value = action->value != VALUE_KIND::NONE;
    size_t wanted = takes_value ? 3 : 2;
    if (context.args.size() != wanted)
        return report_syntax_error("Wrong number of arguments for " + context.args[1]);
    std::string value = takes_value ? context.args[2] : "";
    if (takes_value && !valid_value(action->value, value)) {
        return report_failure(E_INVALIDARG, "Invalid value '" + value + "' for " + action->name);
    }

    REGISTRY_LOCK lock(context.registry);
    VM_RECORD vm;
    if (!lookup_machine(context, context.args[0], vm)) return 1;
    OBSERVED_STATE observed = observe_machine(context.registry, vm);
    if (!observed.running) return report_not_running(vm);
    if (!state_allowed(*action, observed.state)) {
        return report_failure(VBOX_E_INVALID_VM_STATE, "Invalid machine state: " + observed.state +
                                                           " (" + action->name + ")");
    }
    if (std::string(action->request) == "cpucap") vm.cpu_cap = atoi(value.c_str());
    if (std::string(action->request) == "cable") vm.cable_connected = value == "on";
    context.registry.save_machine(vm);
    lock.release();

    if (!send_control(context.registry, vm.uuid, action->request, value, request_limit_seconds)) {
        return report_failure(E_FAIL, "The machine '" + vm.name + "' did not answer");
    }
    // A stop returns once the machine is off, unless the scenario makes it
    // slow and lets it return at once.
    double slow_seconds = *action->slow_key ? context.scenario.number(action->slow_key, 0) : 0;
    if (*action->slow_key && (slow_seconds <= 0 || context.scenario.flag("blocking_stop"))) {
        wait_for_vm_exit(context.registry, vm.uuid, slow_seconds + request_limit_seconds);
    }
    return 0;
}

int cmd_debugvm(CONTEXT& context) {
    if (context.args.size() < 2 || context.args[1] != "statistics") {
        return report_syntax_error("debugvm <vm> statistics [--pattern <pattern>]");
    }
    OPTION_LIST options;
    std::vector<std::string> positional;
    std::string error;
    if (!parse_options(context.args, 2, {{"--pattern", true}}, options, positional, error) ||
        !positional.empty()) {
        return report_syntax_error(error.empty() ? "Unexpected argument " + positional[0] : error);
    }
    REGISTRY_LOCK lock(context.registry);
    VM_RECORD vm;
    if (!lookup_machine(context, context.args[0], vm)) return 1;
    OBSERVED_STATE observed = observe_machine(context.registry, vm);
    lock.release();
    if (!observed.running) return report_not_running(vm);
    struct COUNTER {
        const char* name;
        double value;
        const char* unit;
    };
    const COUNTER counters[] = {
        {"/Devices/nic0/ReceiveBytes", observed.status.rx_bytes, "bytes"},
        {"/Devices/nic0/TransmitBytes", observed.status.tx_bytes, "bytes"},
        {"/Guest/Clock", observed.status.clock, "seconds"},
    };
    std::string pattern = option_value(options, "--pattern", "*");
    printf("<statistics>\n");
    for (const COUNTER& counter : counters) {
        if (fnmatch(pattern.c_str(), counter.name, 0) != 0) continue;
        printf("<counter name=\"%s\" c=\"%.0f\" unit=\"%s\"/>\n", counter.name, counter.value,
               counter.unit);
    }
    printf("</statistics>\n");
    return 0;
}

}  // namespace vbox_standin
