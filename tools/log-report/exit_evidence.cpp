#include "tools/log-report/exit_evidence.h"

#include <cstddef>

#include "tools/log-report/log_line.h"

const char GUEST_FILE_REASON[] = "(the guest's temporary-exit file)";
const char NO_REASON[] = "(no reason)";
const char LOCK_REASON[] = "Waiting to acquire slot directory lock.  Another instance may be running.";

namespace {

const char cleanup[] = "VM environment needed to be cleaned up.";
const char unmanageable[] = "VM job unmanageable, restarting later.";
constexpr END_KIND F = END_KIND::finish;
constexpr END_KIND T = END_KIND::temporary;

// In the order of the program's exit table.
constexpr size_t HYPERVISOR_NOT_DETECTED = 1;
const EXIT_EVIDENCE evidence[] = {
    {"ERROR: The slot directory's path cannot be read", T, "Slot directory path unreadable.", 0},
    {"Could not detect VM Hypervisor. Rescheduling execution for a later date.", T,
     "Detection of VM Hypervisor failed.", 0},
    {"Invalid configuration detected.", T, "Incompatible configuration detected.", 0},
    {"Incompatible version of VirtualBox detected. Please upgrade to a later version.", T,
     "Incompatible version of VirtualBox detected; please upgrade.", 0},
    {"Could not communicate with VM Hypervisor. Rescheduling execution for a later date.", T, nullptr, 0},
    {"ERROR: Cannot parse job file:", F, nullptr, 0},
    {"VELIX will be notified that it needs to clean up the environment.", T, cleanup, 0},
    {"NOTE: VM was already running.", T, cleanup, 0},
    {"NOTE: VM session lock error encountered.", T, cleanup, 0},
    {"ERROR: Invalid configuration.  VM type requires acceleration", T, "Please upgrade VELIX to the latest version.",
     HWVIRT_MISSING},
    {"VboxSvc crashed while attempting to restore the current snapshot.", F, nullptr, 0},
    {"NOTE: VELIX has detected that your computer's processor supports hardware acceleration", F, nullptr,
     HWVIRT_DISABLED},
    {"NOTE: VirtualBox has reported an improperly configured virtual machine.", F, nullptr, HWVIRT_MISSING},
    {"NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware acceleration", T,
     "Forign VM Hypervisor locked hardware acceleration features.", HWVIRT_IN_USE},
    {"NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual machine.", T,
     "VM Hypervisor was unable to allocate enough memory to start VM.", 0},
    {"NOTE: VM failed to enter an online state within the timeout period.", T,
     "VM Hypervisor failed to enter an online state in a timely fashion.", 0},
    {"ERROR: Kelpvisor lost communication with VirtualBox, rescheduling task for a later time.", T, unmanageable, 0},
    {"VM Heartbeat file specified, but missing", F, nullptr, 0},
    {"VM Completion File Detected.", F, nullptr, 0},
    {"VM Temporary Exit File Detected.", T, GUEST_FILE_REASON, 0},
    {"NOTE: VM state was saved outside of this program", T, unmanageable, 0},
    {"NOTE: VirtualBox has failed to allocate enough memory to continue.", T,
     "VM Hypervisor was unable to allocate enough memory.", 0},
    {"VM Premature Shutdown Detected.", F, nullptr, 0},
    {"Virtual machine exited.", F, nullptr, 0},
    {"ERROR: VM reports there is not enough memory to finish the task.", F, nullptr, 0},
    {"ERROR: VM task failed to pause, rescheduling task for a later time.", T, unmanageable, 0},
    {"ERROR: VM task failed to resume, rescheduling task for a later time.", T, unmanageable, 0},
    {"ERROR: Checkpoint maintenance failed, rescheduling task for a later time.", T, unmanageable, 0},
};

struct CHECK_REASON {
    const char* line;
    const char* reason;
};

// The hypervisor check's warnings and the reasons it returns with them;
// when several are logged, the last one's reason stands.
const CHECK_REASON check_reasons[] = {
    {"WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).",
     "Communication with VM Hypervisor failed. (Possibly Out of Memory)."},
    {"WARNING: Communication with VM Hypervisor failed.", "Communication with VM Hypervisor failed."},
    {"WARNING: Please update/recompile VirtualBox kernel drivers.", "Please update/recompile VirtualBox kernel drivers."},
    {"WARNING: VirtualBox incompatible dependencies detected.", "Please update/reinstall VirtualBox"},
};

}  // namespace

const EXIT_EVIDENCE* find_exit_evidence(std::string_view line) {
    line = trim_blanks(line);
    if (line.size() < 12) return nullptr;
    for (const EXIT_EVIDENCE& e : evidence) {
        if (starts_with(line, e.text)) return &e;
    }
    return nullptr;
}

bool is_tool_start_failure(std::string_view line) {
    return starts_with(trim_blanks(line), "Could not start VBoxManage: ");
}

const char* reason_after_tool_start_failure(const EXIT_EVIDENCE& e) {
    return &e == &evidence[HYPERVISOR_NOT_DETECTED] ? "Detection of VM Hypervisor failed: VBoxManage could not be started." : e.reason;
}

const char* hypervisor_check_reason(std::string_view line) {
    line = trim_blanks(line);
    if (!starts_with(line, "WARNING: ")) return nullptr;
    for (const CHECK_REASON& c : check_reasons) {
        if (line == c.line) return c.reason;
    }
    return nullptr;
}

bool is_lock_exit(std::string_view message) {
    return starts_with(message, "Can't acquire lockfile (") && message.find("- exiting") != std::string_view::npos;
}

bool is_client_lost(std::string_view message) {
    return starts_with(message, "No heartbeat from client for ") || starts_with(message, "VELIX client no longer exists") ||
           starts_with(message, "timer handler: client dead");
}
