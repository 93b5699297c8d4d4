// Saved states and snapshots of real-guest machines: the emulator's
// machine state written to files in the machine's Snapshots folder. The
// registry keeps what it keeps for every machine (the snapshot tree, the
// guest clock); these files add the guest's memory and devices.
//   Snapshots/saved.state     the saved state a start resumes from
//   Snapshots/<uuid>.state    the state of the snapshot with that UUID
#pragma once

#include <string>

#include "tools/vbox-standin/registry/registry.h"
#include "tools/vbox-standin/registry/vm_runtime.h"

namespace vbox_standin {

std::string saved_state_file(const VM_RECORD& vm);
std::string snapshot_state_file(const VM_RECORD& vm, const std::string& snapshot_uuid);

// A running machine whose VM process runs the emulator.
bool runs_real_guest(const REGISTRY& registry, const std::string& uuid);

// Keeps the machine's state for a new snapshot: a running real guest
// writes it, a saved state is copied. False with `error` set when a
// running real guest could not write it; true when there is nothing to
// keep.
bool keep_snapshot_state(const REGISTRY& registry, const VM_RECORD& vm,
                         const OBSERVED_STATE& observed, const std::string& snapshot_uuid,
                         std::string& error);
// Restoring a snapshot: its state becomes the saved state (none for a
// snapshot without one).
void restore_snapshot_state(const VM_RECORD& vm, const std::string& snapshot_uuid);
void drop_snapshot_state(const VM_RECORD& vm, const std::string& snapshot_uuid);

// Moves or copies `from` to `to` (replacing it); false when neither works.
bool move_state_file(const std::string& from, const std::string& to);

}  // namespace vbox_standin
