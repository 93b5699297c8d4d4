// Resource usage summed over process trees of a /proc snapshot.
#include <sys/resource.h>

#include <algorithm>
#include <cstring>

#include "support/error_codes.h"
#include "support/proc_util.h"

namespace {

// Adds the CPU times of every not yet visited descendant of `parent`; the
// memory figures become those of the largest single process. A child found
// visited ends the walk of its level.
void add_descendant_totals(PROC_RECORD& total, PROC_TABLE& table, const PROC_RECORD& parent) {
    for (int id : parent.children) {
        auto found = table.find(id);
        if (found == table.end()) continue;
        PROC_RECORD& child = found->second;
        if (child.visited) return;
        total.user_seconds += child.user_seconds;
        total.system_seconds += child.system_seconds;
        child.visited = true;
        total.virtual_bytes = std::max(total.virtual_bytes, child.virtual_bytes);
        total.resident_bytes = std::max(total.resident_bytes, child.resident_bytes);
        child.counts_as_app = true;
        add_descendant_totals(total, table, child);
    }
}

bool is_vbox_service(const char* command) {
    return strstr(command, "VBoxSVC") || strstr(command, "VBoxXPCOMIPCD");
}

}  // namespace

void collect_app_usage(PROC_RECORD& total, const std::vector<int>* other_ids, PROC_TABLE& table,
                       const char* graphics_command) {
    for (auto& entry : table) {
        PROC_RECORD& r = entry.second;
        bool listed = other_ids && std::find(other_ids->begin(), other_ids->end(), r.pid) != other_ids->end();
        if (r.pid == total.pid || listed) {
            total.user_seconds += r.user_seconds;
            total.system_seconds += r.system_seconds;
            total.virtual_bytes += r.virtual_bytes;
            total.resident_bytes += r.resident_bytes;
            r.counts_as_app = true;
            r.visited = true;
            add_descendant_totals(total, table, r);
        }
        if (graphics_command && strcmp(r.command, graphics_command) == 0) r.counts_as_app = true;
    }
}

void collect_other_usage(PROC_RECORD& total, PROC_TABLE& table) {
    total = PROC_RECORD();
    for (auto& entry : table) {
        const PROC_RECORD& r = entry.second;
        if (r.counts_as_app || r.low_priority || is_vbox_service(r.command)) continue;
        total.user_seconds += r.user_seconds;
        total.system_seconds += r.system_seconds;
        total.virtual_bytes += r.virtual_bytes;
        total.resident_bytes += r.resident_bytes;
    }
}

int process_cpu_seconds(double& seconds) {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return E_RUSAGE;
    seconds = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
              static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    return 0;
}
