// --version and list: what the tool tells about itself, the host and the
// registry. The scenario can take the processor count, the extension pack
// and the guest additions image away, rename the pack, and change the
// version or put warnings before it.
#include <dirent.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>

#include "tools/vbox-standin/commands/commands.h"
#include "tools/vbox-standin/commands/result_codes.h"
#include "tools/vbox-standin/text_util.h"

namespace vbox_standin {
namespace {

long long meminfo_megabytes(const std::string& label) {
    std::string text;
    if (!read_text_file("/proc/meminfo", text)) return 0;
    size_t at = text.find(label + ":");
    if (at == std::string::npos) return 0;
    return atoll(text.c_str() + at + label.size() + 1) / 1024;
}

std::string cpu_model() {
    std::string text;
    if (!read_text_file("/proc/cpuinfo", text)) return "unknown";
    size_t at = text.find("model name");
    if (at == std::string::npos) return "unknown";
    size_t colon = text.find(':', at);
    size_t end = text.find('\n', at);
    if (colon == std::string::npos || colon > end) return "unknown";
    return trim(text.substr(colon + 1, end - colon - 1));
}

int list_hostinfo(const CONTEXT& context) {
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    struct utsname names;
    std::string release = uname(&names) == 0 ? names.release : "unknown";
    printf("Host Information:\n\n");
    printf("Host time: %s UTC\n", utc_stamp(now_seconds()).c_str());
    if (!context.scenario.flag("no_processor_count")) printf("Processor count: %ld\n", cpus);
    printf("Processor description: %s\n", cpu_model().c_str());
    printf("Memory size: %lld MByte\n", meminfo_megabytes("MemTotal"));
    printf("Memory available: %lld MByte\n", meminfo_megabytes("MemAvailable"));
    printf("Operating system: Linux %s\n", release.c_str());
    for (const std::string& extra : context.scenario.lines("hostinfo_extra")) printf("%s\n", extra.c_str());
    return 0;
}

int list_extpacks(const CONTEXT& context) {
    if (context.scenario.flag("no_extpack")) {
        printf("Extension packs installed: 0\n");
        return 0;
    }
    printf("Extension packs installed: 1\n");
    printf("Pack no. 0:            %s\n",
           context.scenario.text("extpack_name", "Oracle VirtualBox Extension Pack").c_str());
    printf("Version:               %s\n", tool_version(context.scenario).c_str());
    printf("VRDE Module:           VBoxVRDP\n");
    return 0;
}

int list_systemproperties(const CONTEXT& context) {
    std::string iso = context.registry.home() + "/standin/VBoxGuestAdditions.iso";
    if (context.scenario.flag("no_guest_additions")) {
        iso = context.registry.home() + "/standin/no-guest-additions/VBoxGuestAdditions.iso";
    } else if (!path_exists(iso)) {
        write_file_atomic(iso, "guest additions image of the stand-in tool\n");
    }
    printf("Home directory:                  %s\n", context.registry.home().c_str());
    printf("Default Guest Additions ISO:     %s\n", iso.c_str());
    return 0;
}

int list_bridgedifs() {
    std::vector<std::string> names;
    if (DIR* dir = opendir("/sys/class/net")) {
        while (struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && name != "lo") names.push_back(name);
        }
        closedir(dir);
    }
    if (names.empty()) names.push_back("eth0");
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) printf("\n");
        printf("Name:            %s\n", names[i].c_str());
        printf("Kind:            host network interface\n");
    }
    return 0;
}

int list_vms(const CONTEXT& context) {
    for (const VM_RECORD& vm : context.registry.machines()) {
        printf("\"%s\" {%s}\n", vm.name.c_str(), vm.uuid.c_str());
    }
    return 0;
}

}  // namespace

int cmd_version(CONTEXT& context) {
    for (const std::string& warning : context.scenario.lines("version_warning")) {
        printf("%s\n", warning.c_str());
    }
    printf("%s\n", tool_version(context.scenario).c_str());
    return 0;
}

int cmd_list(CONTEXT& context) {
    if (context.args.size() != 1) return report_syntax_error("list takes one kind");
    const std::string& kind = context.args[0];
    if (kind == "hostinfo") return list_hostinfo(context);
    if (kind == "extpacks") return list_extpacks(context);
    if (kind == "systemproperties") return list_systemproperties(context);
    if (kind == "bridgedifs") return list_bridgedifs();
    if (kind == "vms") return list_vms(context);
    return report_syntax_error("Unknown list kind '" + kind + "'");
}

}  // namespace vbox_standin
