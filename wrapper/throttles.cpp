#include "wrapper/throttles.h"

#include "support/number_util.h"

void apply_throttles(const APP_INIT_DATA& aid, VM_CONTROL& vm) {
    const GLOBAL_PREFS& prefs = aid.global_preferences;
    double cpu_limit = prefs.cpu_usage_limit;
    if (cpu_limit == 0) cpu_limit = 100;
    if (cpu_limit < 1) cpu_limit = 1;
    vm.set_cpu_cap(truncated_int(cpu_limit));

    double up = prefs.max_bytes_sec_up;
    double down = prefs.max_bytes_sec_down;
    double limit = (down != 0 && (up == 0 || up > down)) ? down : up;
    if (limit != 0) vm.set_network_limit(truncated_int(limit / 1024));
}
