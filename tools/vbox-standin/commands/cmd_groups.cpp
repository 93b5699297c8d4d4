// bandwidthctl and sharedfolder: the machine's bandwidth groups and the
// host folders its guest sees.
#include <cctype>

#include "tools/vbox-standin/commands/commands.h"
#include "tools/vbox-standin/commands/result_codes.h"
#include "tools/vbox-standin/text_util.h"
#include "tools/vbox-standin/registry/vm_runtime.h"

namespace vbox_standin {
namespace {

// A limit is a whole number followed by at most one unit letter.
bool valid_limit(const std::string& limit) {
    if (limit.empty()) return false;
    size_t digits = 0;
    while (digits < limit.size() && isdigit(static_cast<unsigned char>(limit[digits]))) ++digits;
    if (digits == 0) return false;
    std::string unit = limit.substr(digits);
    return unit.empty() ||
           (unit.size() == 1 && std::string("kKmMgG").find(unit) != std::string::npos);
}

}  // namespace

int cmd_bandwidthctl(CONTEXT& context) {
    if (!version_newer_than(context.scenario, 4, 2, 0)) {
        return report_failure(E_NOTIMPL, "This version has no bandwidth groups");
    }
    if (context.args.size() < 2) return report_syntax_error("bandwidthctl <vm> add|set|remove ...");
    const std::string& action = context.args[1];
    OPTION_LIST options;
    std::vector<std::string> positional;
    std::string error;
    if (!parse_options(context.args, 2, {{"--type", true}, {"--limit", true}}, options, positional,
                       error) ||
        positional.size() != 1) {
        return report_syntax_error(error.empty() ? "bandwidthctl needs one group name" : error);
    }
    REGISTRY_LOCK lock(context.registry);
    VM_RECORD vm;
    if (!lookup_machine(context, context.args[0], vm)) return 1;
    const std::string& name = positional[0];
    BANDWIDTH_GROUP* group = vm.find_bandwidth_group(name);
    std::string limit = option_value(options, "--limit");
    if (action == "add") {
        std::string type = option_value(options, "--type");
        if (type != "network" && type != "disk")
            return report_syntax_error("--type network|disk is required");
        if (!valid_limit(limit))
            return report_failure(E_INVALIDARG, "Invalid limit '" + limit + "'");
        if (group)
            return report_failure(VBOX_E_OBJECT_IN_USE,
                                  "Bandwidth group '" + name + "' already exists");
        vm.bandwidth_groups.push_back({name, type, limit});
    } else if (action == "set" || action == "remove") {
        if (!group)
            return report_failure(VBOX_E_OBJECT_NOT_FOUND,
                                  "Could not find a bandwidth group named '" + name + "'");
        if (action == "set") {
            if (!valid_limit(limit))
                return report_failure(E_INVALIDARG, "Invalid limit '" + limit + "'");
            group->limit = limit;
        } else {
            remove_where(vm.bandwidth_groups,
                         [&](const BANDWIDTH_GROUP& b) { return b.name == name; });
        }
    } else {
        return report_syntax_error("Unknown bandwidthctl action '" + action + "'");
    }
    context.registry.save_machine(vm);
    return 0;
}

int cmd_sharedfolder(CONTEXT& context) {
    if (context.args.size() < 2) return report_syntax_error("sharedfolder add|remove <vm> ...");
    const std::string& action = context.args[0];
    OPTION_LIST options;
    std::vector<std::string> positional;
    std::string error;
    if (!parse_options(context.args, 2, {{"--name", true}, {"--hostpath", true}}, options,
                       positional, error) ||
        !positional.empty()) {
        return report_syntax_error(error.empty() ? "Unexpected argument " + positional[0] : error);
    }
    std::string name = option_value(options, "--name");
    if (name.empty()) return report_syntax_error("--name is required");
    REGISTRY_LOCK lock(context.registry);
    VM_RECORD vm;
    if (!lookup_machine(context, context.args[1], vm)) return 1;
    if (observe_machine(context.registry, vm).settings_locked()) return report_in_use(vm);
    if (action == "add") {
        std::string host_path = option_value(options, "--hostpath");
        if (host_path.empty() || host_path[0] != '/') {
            return report_failure(E_INVALIDARG,
                                  "Shared folder path '" + host_path + "' is not absolute");
        }
        if (vm.find_shared_folder(name)) {
            return report_failure(VBOX_E_OBJECT_IN_USE,
                                  "Shared folder named '" + name + "' already exists");
        }
        vm.shared_folders.push_back({name, host_path});
    } else if (action == "remove") {
        if (!vm.find_shared_folder(name)) {
            return report_failure(VBOX_E_OBJECT_NOT_FOUND,
                                  "Could not find a shared folder named '" + name + "'");
        }
        remove_where(vm.shared_folders, [&](const SHARED_FOLDER& s) { return s.name == name; });
    } else {
        return report_syntax_error("Unknown sharedfolder action '" + action + "'");
    }
    context.registry.save_machine(vm);
    return 0;
}

}  // namespace vbox_standin
