// The VM process of a real-guest machine. It speaks the same run-folder
// protocol as the scripted VM process (status, control and start files,
// see vm_runtime.h), so every command of the tool works unchanged, but the
// machine is the emulator running the guest kit: the VM process starts it
// as its child, carries out control requests through the machine protocol
// (pause, resume, power off, save state, snapshot state, link on and off,
// execution cap), copies the guest's console into VBox.log as "Guest Log:"
// lines, and ends when the emulator does.
#pragma once

#include <csignal>
#include <string>

namespace vbox_standin {

// True when the machine `uuid` of the registry in `home` is to be started
// as a real guest (the scenario it was started with, or the environment,
// names a guest kit).
bool real_guest_chosen(const std::string& home, const std::string& uuid);

// The VM process itself, ending the machine as aborted once `terminate`
// is set (by a signal); returns its exit status.
int run_real_guest_process(const std::string& home, const std::string& uuid,
                           const volatile sig_atomic_t& terminate);

}  // namespace vbox_standin
