// snapshot take|list|delete|restorecurrent. A snapshot keeps the
// guest's clock; restoring one of a machine that was running leaves the
// machine saved at that clock, so the next start resumes from there.
#include <cstdio>

#include "tools/vbox-standin/commands/commands.h"
#include "tools/vbox-standin/machines/emulator/qemu_state_files.h"
#include "tools/vbox-standin/commands/result_codes.h"
#include "tools/vbox-standin/text_util.h"
#include "tools/vbox-standin/registry/vm_runtime.h"

namespace vbox_standin {
namespace {

const char* const no_snapshots = "This machine does not have any snapshots";

void print_tree(const VM_RECORD& vm, const std::string& parent, int depth) {
    for (const SNAPSHOT& s : vm.snapshots) {
        if (s.parent != parent) continue;
        printf("%*sName: %s (UUID: %s)%s\n", 3 * (depth + 1), "", s.name.c_str(), s.uuid.c_str(),
               s.uuid == vm.current_snapshot ? " *" : "");
        print_tree(vm, s.uuid, depth + 1);
    }
}

int take(CONTEXT& context, VM_RECORD& vm, const std::string& name) {
    OBSERVED_STATE observed = observe_machine(context.registry, vm);
    SNAPSHOT snapshot;
    if (observed.running) {
        if (observed.state != "running" && observed.state != "paused") {
            return report_failure(VBOX_E_INVALID_VM_STATE,
                                  "Cannot take a snapshot of the machine '" + vm.name +
                                      "' while it is " + observed.state);
        }
        snapshot.online = true;
        snapshot.clock = observed.status.clock;
    } else if (vm.state == "saved") {
        snapshot.online = true;
        snapshot.clock = vm.clock;
    }
    snapshot.uuid = new_uuid();
    std::string error;
    if (!keep_snapshot_state(context.registry, vm, observed, snapshot.uuid, error)) {
        return report_failure(E_FAIL, error);
    }
    snapshot.name = name;
    snapshot.parent = vm.current_snapshot;
    vm.snapshots.push_back(snapshot);
    vm.current_snapshot = snapshot.uuid;
    context.registry.save_machine(vm);
    printf("Snapshot '%s' created, UUID %s\n", name.c_str(), snapshot.uuid.c_str());
    return 0;
}

int remove(CONTEXT& context, VM_RECORD& vm, const std::string& which) {
    SNAPSHOT* found = vm.find_snapshot(which);
    if (!found) {
        return report_failure(VBOX_E_OBJECT_NOT_FOUND,
                              "Could not find a snapshot named '" + which + "'");
    }
    SNAPSHOT gone = *found;
    std::vector<SNAPSHOT> kept;
    for (SNAPSHOT s : vm.snapshots) {
        if (s.uuid == gone.uuid) continue;
        if (s.parent == gone.uuid) s.parent = gone.parent;
        kept.push_back(s);
    }
    vm.snapshots = kept;
    drop_snapshot_state(vm, gone.uuid);
    if (vm.current_snapshot == gone.uuid) vm.current_snapshot = gone.parent;
    context.registry.save_machine(vm);
    return 0;
}

int restore_current(CONTEXT& context, VM_RECORD& vm) {
    SNAPSHOT* snapshot = vm.find_snapshot(vm.current_snapshot);
    if (!snapshot) return report_failure(VBOX_E_OBJECT_NOT_FOUND, no_snapshots);
    if (observe_machine(context.registry, vm).session_locked()) {
        return report_failure(VBOX_E_INVALID_VM_STATE,
                              "Cannot restore a snapshot of the running machine '" + vm.name + "'");
    }
    restore_snapshot_state(vm, snapshot->uuid);
    vm.state = snapshot->online ? "saved" : "poweroff";
    vm.clock = snapshot->online ? snapshot->clock : 0;
    vm.current_snapshot = snapshot->uuid;
    context.registry.save_machine(vm);
    return 0;
}

}  // namespace

int cmd_snapshot(CONTEXT& context) {
    if (context.args.size() < 2)
        return report_syntax_error("snapshot <vm> take|list|delete|restorecurrent");
    const std::string& action = context.args[1];
    OPTION_LIST options;
    std::vector<std::string> positional;
    std::string error;
    if (!parse_options(context.args, 2, {{"--description", true}}, options, positional, error)) {
        return report_syntax_error(error);
    }
    bool needs_name = action == "take" || action == "delete";
    if (positional.size() != (needs_name ? 1u : 0u)) {
        return report_syntax_error("Wrong number of arguments for snapshot " + action);
    }
    REGISTRY_LOCK lock(context.registry);
    VM_RECORD vm;
    if (!lookup_machine(context, context.args[0], vm)) return 1;
    if (action == "take") return take(context, vm, positional[0]);
    if (action == "delete") return remove(context, vm, positional[0]);
    if (action == "restorecurrent") return restore_current(context, vm);
    if (action == "list") {
        if (vm.snapshots.empty())
            printf("%s\n", no_snapshots);
        else
            print_tree(vm, "", 0);
        return 0;
    }
    return report_syntax_error("Unknown snapshot action '" + action + "'");
}

}  // namespace vbox_standin
