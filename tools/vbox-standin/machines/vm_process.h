// A running machine: the detached process `startvm` leaves behind. It
// writes the machine's logs, plays the guest through one of the two back
// ends of machine.h (the scripted guest, or a real guest in the emulator
// when the scenario or the environment names a guest kit), carries out
// the tool's control requests, and ends when powered off or saved, when
// the guest powers off or crashes, when its registry entry or run folder
// disappears, or when its lifetime cap ("vm_lifetime", default 3600 s) is
// reached.
#pragma once

#include <string>

namespace vbox_standin {

constexpr const char* VM_PROCESS_FLAG = "--standin-vm-process";

// Starts the VM process for machine `uuid` of the registry in `home`,
// detached from the caller (double fork, new session, standard streams on
// /dev/null). 0, or -1 when it could not be started.
int launch_vm_process(const std::string& home, const std::string& uuid);

// The VM process itself; returns its exit status.
int run_vm_process(const std::string& home, const std::string& uuid);

}  // namespace vbox_standin
