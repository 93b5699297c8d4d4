#include "tools/vbox-standin/machines/vm_log.h"

#include <cstdio>

#include "tools/vbox-standin/text_util.h"

namespace vbox_standin {

VM_LOG::VM_LOG(const std::string& log_dir, const std::string& file_name)
    : path_(log_dir + "/" + file_name), started_(monotonic_seconds()) {
    make_directories(log_dir);
    for (int i = 2; i >= 1; --i) {
        rename((path_ + "." + std::to_string(i)).c_str(),
               (path_ + "." + std::to_string(i + 1)).c_str());
    }
    rename(path_.c_str(), (path_ + ".1").c_str());
    write_file_atomic(path_, "");
}

void VM_LOG::line(const std::string& text) {
    double elapsed = monotonic_seconds() - started_;
    long long micros = static_cast<long long>(elapsed * 1e6);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%02lld:%02lld:%02lld.%06lld ", micros / 3600000000LL,
             micros / 60000000LL % 60, micros / 1000000LL % 60, micros % 1000000LL);
    std::string out;
    for (const std::string& piece : split(text, '\n')) out += stamp + piece + "\n";
    append_to_file(path_, out);
}

void log_machine_settings(VM_LOG& log, const VM_RECORD& vm, int cpu_cap) {
    log.line("Machine name: '" + vm.name + "' {" + vm.uuid + "}");
    log.line("Guest OS type: '" + vm.os_type + "'");
    log.line("RAM size: " + std::to_string(vm.memory_mb) + " MB, CPUs: " + std::to_string(vm.cpus) +
             ", execution cap: " + std::to_string(cpu_cap) + "%");
}

}  // namespace vbox_standin
