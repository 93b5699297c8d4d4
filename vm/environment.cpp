// The VirtualBox installation as seen from the task: search path, home
// directory, version, host check, extension pack, guest additions image
// and the default bridged interface.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "initdata/app_init_data.h"
#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/number_util.h"
#include "support/str_util.h"
#include "support/wrapper_log.h"
#include "vm/number_text.h"
#include "vm/search_path.h"
#include "vm/vbox_vm.h"

namespace vboxmanage {

namespace {

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

std::string env_or_empty(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

// The text after `label` up to the next line feed (or the end), trimmed;
// false when `label` does not occur.
bool labelled_value(const std::string& output, const char* label, std::string& value) {
    size_t start = output.find(label);
    if (start == std::string::npos) return false;
    start += std::char_traits<char>::length(label);
    size_t end = output.find('\n', start);
    value = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    trim_spaces(value);
    return true;
}

// The first line of `output` that starts with three dotted numbers: the
// tool may print warnings (a kernel module not loaded, a library mismatch)
// before its version.
bool read_version_line(const std::string& output, int* numbers) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        if (read_separated_ints(line.c_str(), "..", numbers)) return true;
    }
    return false;
}

// A limit from the environment may only shorten its default: a positive
// number of seconds up to it. Anything else is logged and leaves the
// default.
double limit_from_environment(const char* name, double fallback) {
    const char* text = getenv(name);
    if (!text) return fallback;
    char* end = nullptr;
    double value = strtod(text, &end);
    if (end != text && *end == '\0' && value > 0 && value <= fallback) return value;
    wrapper_log("Ignoring %s: not a number of seconds above 0 and up to %.0f.", name, fallback);
    return fallback;
}

void set_search_path() {
    std::string path = vbox_search_path(env_or_empty("PATH"), path_exists);
    if (path.empty()) return;
    if (setenv("PATH", path.c_str(), 1)) wrapper_log("Failed to modify the search path.");
}

}  // namespace

int VBOX_VM::setup_environment() {
    const APP_INIT_DATA& aid = init_data_;

    get_scratch_dir(aid, facts_.scratch_dir);
    set_search_path();
    run_.start_timeout_seconds = limit_from_environment("KELPVISOR_START_LIMIT", START_COMMAND_TIMEOUT);
    run_.save_timeout_seconds = limit_from_environment("KELPVISOR_SAVE_LIMIT", SAVE_COMMAND_TIMEOUT);

    const char* home = getenv("HOME");
    const char* user_home = getenv("VBOX_USER_HOME");
    if (user_home) {
        run_.vbox_user_home = user_home;
    } else {
        run_.vbox_user_home = std::string(home ? home : "") + "/.VirtualBox";
    }
    if (aid.using_sandbox || !home) {
        // Without a project directory the home stays in the slot rather
        // than at the root of the file system.
        run_.vbox_user_home = aid.project_dir[0] != 0 ? std::string(aid.project_dir) + "/../virtualbox"
                                                 : slot_path("virtualbox");
        if (!path_exists(run_.vbox_user_home.c_str())) make_dir(run_.vbox_user_home.c_str());
        if (setenv("VBOX_USER_HOME", run_.vbox_user_home.c_str(), 1)) {
            wrapper_log("Failed to modify the VBOX_USER_HOME path.");
        }
    }

    std::string output;
    int result = run_vboxmanage(VBOX_CALL("version check").words("--version").end_blank(), output);
    if (result) return result;
    int numbers[3];
    char buffer[256];
    if (read_version_line(output, numbers)) {
        snprintf(buffer, sizeof buffer, "%d.%d.%d", numbers[0], numbers[1], numbers[2]);
        facts_.vbox_version = buffer;
        snprintf(buffer, sizeof buffer, "VirtualBox VboxManage Interface (Version: %d.%d.%d)",
                 numbers[0], numbers[1], numbers[2]);
        facts_.vbox_version_banner = buffer;
    } else {
        facts_.vbox_version = "Unknown";
        facts_.vbox_version_banner = "VirtualBox VboxManage Interface (Version: Unknown)";
    }

    find_guest_additions(run_.guest_additions_iso);
    return 0;
}

bool VBOX_VM::check_hypervisor(std::string& message) {
    std::string output;
    bool usable = run_vboxmanage(VBOX_CALL("host info").words("list hostinfo").end_blank(), output) == 0;
    if (output.empty()) {
        wrapper_log("WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).");
        message = "Communication with VM Hypervisor failed. (Possibly Out of Memory).";
        usable = false;
    }
    if (!contains(output, "Processor count:")) {
        wrapper_log("WARNING: Communication with VM Hypervisor failed.");
        message = "Communication with VM Hypervisor failed.";
        usable = false;
    }
    if (contains(output, "WARNING: The vboxdrv kernel module is not loaded.") ||
        contains(output, "WARNING: The VirtualBox kernel modules are not loaded.")) {
        wrapper_log("WARNING: The VirtualBox kernel modules are not loaded.");
        wrapper_log("WARNING: Please update/recompile VirtualBox kernel drivers.");
        message = "Please update/recompile VirtualBox kernel drivers.";
        usable = false;
    }
    if (contains(output, "Warning: program compiled against ") && contains(output, " using older ")) {
        wrapper_log("WARNING: VirtualBox incompatible dependencies detected.");
        message = "Please update/reinstall VirtualBox";
        usable = false;
    }
    return usable;
}

bool VBOX_VM::has_rdp_extpack() {
    std::string output;
    if (run_vboxmanage(VBOX_CALL("extpack detection", QUIET_CALL).words("list extpacks"), output)) return false;
    // The pack was renamed with version 7; either name carries remote desktop.
    bool pack = contains(output, "Oracle VM VirtualBox Extension Pack") ||
                contains(output, "Oracle VirtualBox Extension Pack");
    return pack && contains(output, "VBoxVRDP");
}

int VBOX_VM::find_guest_additions(std::string& path) {
    std::string output;
    int result = run_vboxmanage(VBOX_CALL("guest additions").words("list systemproperties"), output);
    std::string value;
    if (!labelled_value(output, "Default Guest Additions ISO:", value)) return E_ABSENT;
    path = value;
    if (path.empty()) return E_ABSENT;
    if (!path_exists(path.c_str())) {
        path.clear();
        return E_ABSENT;
    }
    return result;
}

int VBOX_VM::find_bridged_interface(std::string& name) {
    std::string output;
    int result = run_vboxmanage(VBOX_CALL("default interface").words("list bridgedifs"), output);
    std::string value;
    if (!labelled_value(output, "Name:", value)) return E_ABSENT;
    name = value;
    if (name.empty()) return E_ABSENT;
    return result;
}

bool VBOX_VM::version_newer_than(int major, int minor, int release) const {
    int have[3];
    return read_separated_ints(facts_.vbox_version.c_str(), "..", have) &&
           ::version_newer_than(have, major, minor, release);
}

}  // namespace vboxmanage
