// modifyvm: the machine's settings. Every option is checked against a
// table of the values it accepts, so a wrong command line fails visibly.
// A machine with a running session cannot be changed at all (its settings
// are locked); a saved one only in its cable and adapter speed.
#include <cstdio>

#include "tools/vbox-standin/commands/commands.h"
#include "tools/vbox-standin/commands/result_codes.h"
#include "tools/vbox-standin/text_util.h"
#include "tools/vbox-standin/registry/vm_runtime.h"

namespace vbox_standin {
namespace {

enum class VALUE_KIND { TEXT, INTEGER, CHOICE, NAT_RULE };

struct MODIFY_OPTION {
    const char* name;
    VALUE_KIND kind;
    long long min;
    long long max;
    const char* choices;  // "|"-separated, for CHOICE
    bool while_saved;
};

const char* const on_off = "on|off";
const char* const boot_devices = "none|dvd|disk";

const MODIFY_OPTION modify_options[] = {
    {"--description", VALUE_KIND::TEXT, 0, 0, nullptr, false},
    {"--memory", VALUE_KIND::INTEGER, 4, 2097152, nullptr, false},
    {"--cpus", VALUE_KIND::INTEGER, 1, 64, nullptr, false},
    {"--acpi", VALUE_KIND::CHOICE, 0, 0, on_off, false},
    {"--ioapic", VALUE_KIND::CHOICE, 0, 0, on_off, false},
    {"--hwvirtex", VALUE_KIND::CHOICE, 0, 0, on_off, false},
    {"--boot1", VALUE_KIND::CHOICE, 0, 0, boot_devices, false},
    {"--boot2", VALUE_KIND::CHOICE, 0, 0, boot_devices, false},
    {"--boot3", VALUE_KIND::CHOICE, 0, 0, boot_devices, false},
    {"--boot4", VALUE_KIND::CHOICE, 0, 0, boot_devices, false},
    {"--nic1", VALUE_KIND::CHOICE, 0, 0, "none|nat|bridged", false},
    {"--cableconnected1", VALUE_KIND::CHOICE, 0, 0, on_off, true},
    {"--nicspeed1", VALUE_KIND::INTEGER, 0, 100000000, nullptr, true},
    {"--bridgeadapter1", VALUE_KIND::TEXT, 0, 0, nullptr, false},
    {"--natdnsproxy1", VALUE_KIND::CHOICE, 0, 0, on_off, false},
    {"--natpf1", VALUE_KIND::NAT_RULE, 0, 0, nullptr, false},
    {"--usb", VALUE_KIND::CHOICE, 0, 0, on_off, false},
    {"--uart1", VALUE_KIND::CHOICE, 0, 0, "off", false},
    {"--uart2", VALUE_KIND::CHOICE, 0, 0, "off", false},
    {"--lpt1", VALUE_KIND::CHOICE, 0, 0, "off", false},
    {"--lpt2", VALUE_KIND::CHOICE, 0, 0, "off", false},
    {"--audio", VALUE_KIND::CHOICE, 0, 0, "none", false},
    {"--clipboard", VALUE_KIND::CHOICE, 0, 0, "disabled", false},
    {"--draganddrop", VALUE_KIND::CHOICE, 0, 0, "disabled", false},
    {"--vrde", VALUE_KIND::CHOICE, 0, 0, on_off, false},
    {"--vrdeextpack", VALUE_KIND::TEXT, 0, 0, nullptr, false},
    {"--vrdeauthlibrary", VALUE_KIND::TEXT, 0, 0, nullptr, false},
    {"--vrdeauthtype", VALUE_KIND::CHOICE, 0, 0, "null", false},
    {"--vrdeport", VALUE_KIND::INTEGER, 1, 65535, nullptr, false},
    {"--vrdeaddress", VALUE_KIND::TEXT, 0, 0, nullptr, false},
};

const MODIFY_OPTION* find_modify_option(const std::string& name) {
    for (const MODIFY_OPTION& o : modify_options) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

bool valid_port(const std::string& text) {
    long long port;
    return parse_integer_in(text, 1, 65535, port);
}

// Adds "name,proto,hostip,hostport,guestip,guestport" or removes
// "delete <name>"; an empty name is replaced by one made of the ports.
bool apply_nat_rule(VM_RECORD& vm, const std::string& value, std::string& error) {
    if (starts_with(value, "delete ")) {
        std::string name = trim(value.substr(7));
        for (size_t i = 0; i < vm.nat_rules.size(); ++i) {
            if (split(vm.nat_rules[i], ',')[0] == name) {
                vm.nat_rules.erase(vm.nat_rules.begin() + static_cast<long>(i));
                return true;
            }
        }
        error = "A NAT rule named '" + name + "' does not exist";
        return false;
    }
    std::vector<std::string> f = split(value, ',');
    if (f.size() != 6 || (f[1] != "tcp" && f[1] != "udp") || !valid_port(f[3]) ||
        !valid_port(f[5])) {
        error = "Invalid NAT rule '" + value + "'";
        return false;
    }
    if (f[0].empty()) f[0] = f[1] + "_" + f[3] + "_" + f[5];
    for (const std::string& rule : vm.nat_rules) {
        std::vector<std::string> g = split(rule, ',');
        if (g[0] == f[0] || (g[1] == f[1] && g[2] == f[2] && g[3] == f[3])) {
            error = "A NAT rule of this name or for this host port and host IP already exists";
            return false;
        }
    }
    vm.nat_rules.push_back(join(f, ","));
    return true;
}

int report_session_locked(const VM_RECORD& vm) {
    fprintf(stderr,
            "VBoxManage: error: The machine '%s' is already locked for a session (or being "
            "unlocked)\n"
            "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component "
            "Machine, interface IMachine, callee nsISupports\n"
            "VBoxManage: error: Context: \"LockMachine(a->session, LockType_Write)\" at line 462 of "
            "file VBoxManageModifyVM.cpp\n",
            vm.name.c_str());
    return 1;
}

}  // namespace

int cmd_modifyvm(CONTEXT& context) {
    if (context.args.empty()) return report_syntax_error("modifyvm needs a machine");
    std::vector<std::pair<const MODIFY_OPTION*, std::string>> changes;
    for (size_t i = 1; i < context.args.size(); ++i) {
        std::string name = context.args[i];
        std::string value;
        size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (i + 1 < context.args.size()) {
            value = context.args[++i];
        } else {
            return report_syntax_error("Missing the value of option " + name);
        }
        const MODIFY_OPTION* option = find_modify_option(name);
        if (!option) return report_syntax_error("Unknown option: " + name);
        long long number = 0;
        bool valid = true;
        if (option->kind == VALUE_KIND::INTEGER) {
            valid = parse_integer_in(value, option->min, option->max, number);
        } else if (option->kind == VALUE_KIND::CHOICE) {
            valid = is_one_of(option->choices, value);
        }
        if (!valid) {
            return report_failure(E_INVALIDARG, "Invalid value '" + value + "' for option " + name);
        }
        changes.emplace_back(option, value);
    }

    REGISTRY_LOCK lock(context.registry);
    VM_RECORD vm;
    if (!lookup_machine(context, context.args[0], vm)) return 1;
    OBSERVED_STATE observed = observe_machine(context.registry, vm);
    if (observed.session_locked()) return report_session_locked(vm);
    for (const auto& change : changes) {
        if (observed.state == "saved" && !change.first->while_saved) return report_in_use(vm);
    }
    std::vector<std::pair<std::string, std::string>> runtime_requests;
    for (const auto& change : changes) {
        std::string name = change.first->name;
        const std::string& value = change.second;
        std::string error;
        if (name == "--description")
            vm.description = value;
        else if (name == "--memory")
            vm.memory_mb = atoi(value.c_str());
        else if (name == "--cpus")
            vm.cpus = atoi(value.c_str());
        else if (name == "--nic1")
            vm.nic = value;
        else if (name == "--cableconnected1") {
            vm.cable_connected = value == "on";
            runtime_requests.emplace_back("cable", value);
        } else if (name == "--nicspeed1") {
            vm.nic_speed = atoll(value.c_str());
            runtime_requests.emplace_back("nicspeed", value);
        } else if (name == "--natpf1") {
            if (!apply_nat_rule(vm, value, error)) return report_failure(E_INVALIDARG, error);
        } else {
            vm.options[name.substr(2)] = value;
        }
    }
    context.registry.save_machine(vm);
    lock.release();
    if (observed.running) {
        for (const auto& request : runtime_requests) {
            send_control(context.registry, vm.uuid, request.first, request.second, 30);
        }
    }
    return 0;
}

}  // namespace vbox_standin
