#include "tools/vbox-standin/machines/emulator/qemu_state_files.h"

#include <unistd.h>

#include <cstdio>

#include "tools/vbox-standin/text_util.h"

namespace vbox_standin {
namespace {

constexpr double snapshot_limit_seconds = 120;

// A hard link where the file system allows it, else a copy, made beside
// `to` and renamed over it.
bool copy_state_file(const std::string& from, const std::string& to) {
    std::string part = to + ".part";
    unlink(part.c_str());
    if (link(from.c_str(), part.c_str()) != 0) {
        FILE* in = fopen(from.c_str(), "rb");
        if (!in) return false;
        FILE* out = fopen(part.c_str(), "wb");
        bool ok = out != nullptr;
        char buffer[1 << 16];
        size_t n;
        while (ok && (n = fread(buffer, 1, sizeof buffer, in)) > 0) ok = fwrite(buffer, 1, n, out) == n;
        ok = ok && !ferror(in);
        fclose(in);
        if (out && fclose(out) != 0) ok = false;
        if (!ok) {
            unlink(part.c_str());
            return false;
        }
    }
    return rename(part.c_str(), to.c_str()) == 0;
}

}  // namespace

std::string saved_state_file(const VM_RECORD& vm) {
    return vm.folder() + "/Snapshots/saved.state";
}

std::string snapshot_state_file(const VM_RECORD& vm, const std::string& snapshot_uuid) {
    return vm.folder() + "/Snapshots/" + snapshot_uuid + ".state";
}

bool runs_real_guest(const REGISTRY& registry, const std::string& uuid) {
    return path_exists(registry.run_dir(uuid) + "/qmp.sock");
}

bool keep_snapshot_state(const REGISTRY& registry, const VM_RECORD& vm,
                         const OBSERVED_STATE& observed, const std::string& snapshot_uuid,
                         std::string& error) {
    std::string target = snapshot_state_file(vm, snapshot_uuid);
    if (observed.running && runs_real_guest(registry, vm.uuid)) {
        make_directories(directory_of(target));
        if (!send_control(registry, vm.uuid, SNAPSHOT_REQUEST, target, snapshot_limit_seconds) ||
            !path_exists(target)) {
            error = "The machine '" + vm.name + "' could not save its state for the snapshot";
            return false;
        }
        return true;
    }
    if (!observed.running && vm.state == "saved" && path_exists(saved_state_file(vm))) {
        copy_state_file(saved_state_file(vm), target);
    }
    return true;
}

void restore_snapshot_state(const VM_RECORD& vm, const std::string& snapshot_uuid) {
    std::string state = snapshot_state_file(vm, snapshot_uuid);
    if (!path_exists(state) || !copy_state_file(state, saved_state_file(vm))) {
        unlink(saved_state_file(vm).c_str());
    }
}

void drop_snapshot_state(const VM_RECORD& vm, const std::string& snapshot_uuid) {
    unlink(snapshot_state_file(vm, snapshot_uuid).c_str());
}

bool move_state_file(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    bool ok = copy_state_file(from, to);
    unlink(from.c_str());
    return ok;
}

}  // namespace vbox_standin
