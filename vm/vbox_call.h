// One VBoxManage call as an operation builds it: the arguments exactly as
// the tool will receive them, the short name of the operation for error
// messages, and how the call is run (named options). The arguments travel
// as a list down to exec; the command line as text exists only to be shown
// in the replay and trace logs and in error messages.
//
// The way of one call, from the wrapper to exec:
//   1. the wrapper calls an operation of the controller's face (say
//      pause_vm of VM_CONTROL, vm/vm_control.h, from the monitoring loop in
//      wrapper/monitoring_loop.cpp);
//   2. the operation builds a VBOX_CALL (vm/run_control.cpp):
//      VBOX_CALL("pause VM").words("controlvm").quoted(vm_id).words("pause");
//   3. VBOX_VM::run_vboxmanage runs it (vm/vbox_manage_runner.cpp): for
//      each try it hands the runner a COMMAND (vbox_command: "VBoxManage",
//      "-q", the arguments; the shown line from command_line), reads the
//      result code from the output, writes the replay and trace entries,
//      retries transient failures and logs a final failure;
//   4. the runner (vm/command_runner.cpp, COMMAND_RUNNER::run) makes the
//      environment (vm/command_environment.h), starts the program in a
//      process group of its own, collects its output within the call's
//      time-out and waits for it;
//   5. the start itself (vm/process_start.cpp) is a vfork whose child
//      resets its signals, closes every descriptor above 2 and calls
//      execvpe with the argument list, "VBoxManage" found through PATH.
// A value never passes through a shell or a word splitter on the way:
// whatever bytes a name or path holds reach the tool as they are.
#pragma once

#include <string>
#include <vector>

#include "vm/command_runner.h"

namespace vboxmanage {

// Time-out of every VBoxManage command except "start VM", "stop VM" (the
// saving of the VM's state) and the snapshot commands, which have none (0).
constexpr double DEFAULT_COMMAND_TIMEOUT = 45.0;

// How a call is run; the defaults are those of most operations.
struct CALL_OPTIONS {
    bool log_error = true;       // write a final failure's error to the wrapper log
    bool retry_failures = true;  // retry any failure, not only the two transient ones
    bool log_trace = true;       // write each run to vbox_replay.txt and vbox_trace.txt
    double timeout_seconds = DEFAULT_COMMAND_TIMEOUT;  // 0: none
};

// Commands whose failure is expected or harmless: no error logged, only
// the transient failures retried, traced as usual.
constexpr CALL_OPTIONS QUIET_CALL = {false, false, true, DEFAULT_COMMAND_TIMEOUT};

struct VBOX_ARGUMENT {
    std::string value;  // as the tool receives it
    bool quoted;        // shown between double quotes in the logs
};

class VBOX_CALL {
public:
    // `item` names the operation in error messages ("create", "pause VM");
    // a literal, borrowed for the call's life.
    explicit VBOX_CALL(const char* item, const CALL_OPTIONS& options = CALL_OPTIONS()) : item(item), options(options) {}

    // Appends the blank-separated words of `literal`, the program's own
    // text (sub-commands and options such as "--acpi on --ioapic on"),
    // never a value from outside.
    VBOX_CALL& words(const char* literal);
    // Appends one argument shown as it is (a number or a word the program
    // made).
    VBOX_CALL& arg(const std::string& value);
    // Appends one argument shown between double quotes (a name, a path).
    VBOX_CALL& quoted(const std::string& value);
    // The shown line ends with a blank after the last argument, as the
    // logs of many operations have always shown them; no argument changes.
    VBOX_CALL& end_blank();

    const char* item;
    CALL_OPTIONS options;
    std::vector<VBOX_ARGUMENT> arguments;
    bool ends_with_blank = false;
};

// The command line that stands for `call` in the logs and error messages:
// "VBoxManage -q ", then the arguments separated by blanks, quoted ones
// between double quotes with a backslash before each `"`, `\`, `$` and
// backquote inside them, then the end blank if the call has one.
std::string command_line(const VBOX_CALL& call);

// What the runner starts for `call`: "VBoxManage", "-q" and the arguments,
// shown as command_line(call), within the call's time-out.
COMMAND vbox_command(const VBOX_CALL& call);

}  // namespace vboxmanage
