// A machine's execution log, Logs/VBox.log: every line starts with the time
// since the VM process started, "HH:MM:SS.uuuuuu ". Earlier logs are kept
// as VBox.log.1 to VBox.log.3.
#pragma once

#include <string>

#include "tools/vbox-standin/registry/vm_record.h"

namespace vbox_standin {

class VM_LOG {
public:
    // Rotates the earlier logs named `file_name` in `log_dir` and starts a
    // new one; the clock of the stamps starts now.
    VM_LOG(const std::string& log_dir, const std::string& file_name);
    void line(const std::string& text);
    // "Guest Log: " followed by `text`.
    void guest(const std::string& text) { line("Guest Log: " + text); }

private:
    std::string path_;
    double started_;
};

// The lines that describe the machine at power-up: its name and UUID, guest
// OS type, memory, CPUs and execution cap.
void log_machine_settings(VM_LOG& log, const VM_RECORD& vm, int cpu_cap);

}  // namespace vbox_standin
