#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/velix_api.h"
#include "wrapper/task_names.h"
#include "wrapper/vm_startup.h"

namespace {

// Integer ceiling, held inside the range of int (options are outside input).
int ceiling_to_int(double value) {
    if (std::isnan(value)) return 0;
    double up = std::ceil(value);
    if (up >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (up <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(up);
}

std::string numbered_file(const char* stem, int number, const char* extension) {
    char name[256];
    snprintf(name, sizeof name, "%s_%d.%s", stem, number, extension);
    return name;
}

}  // namespace

void configure_vm(const WRAPPER_STATE& state, VM_CONTROL& vm) {
    vm.configure(state.vm_settings, state.job, state.init_data);
}

void name_vm(WRAPPER_STATE& state) {
    VM_SETTINGS& settings = state.vm_settings;
    const APP_INIT_DATA& aid = state.init_data;
    bool standalone = velix_is_standalone();
    if (standalone) {
        settings.vm_base_name = STANDALONE_VM_NAME;
        settings.vm_description = "standalone";
    } else {
        settings.vm_base_name = task_vm_name(aid.result_name);
        settings.vm_description = aid.result_name;
    }
    if (!standalone && state.image_index != 0) {
        settings.image_file = numbered_file("vm_image", state.image_index, "vdi");
    } else {
        settings.image_file = "vm_image.vdi";
    }
    if (state.job.enable_floppyio) {
        settings.floppy_file = standalone ? std::string("vm_floppy.img") : numbered_file("vm_floppy", aid.slot, "img");
    }
    if (state.job.enable_cache_disk) settings.cache_file = "vm_cache.vdi";
    if (state.job.enable_isocontextualization) settings.iso_file = "vm_isocontext.iso";
}

void size_vm(WRAPPER_STATE& state) {
    VM_SETTINGS& settings = state.vm_settings;
    double ncpus = state.init_data.ncpus;
    double cpus_override = state.cpu_count_override;
    if (ncpus > 1 || cpus_override > 1) {
        settings.vm_cpus = std::to_string(ceiling_to_int(cpus_override != 0 ? cpus_override : ncpus));
    } else {
        settings.vm_cpus = "1";
    }
    double& memory = state.job.memory_size_mb;
    if (memory > 1 || state.memory_override_mb > 1) {
        memory = std::ceil(state.memory_override_mb != 0 ? state.memory_override_mb : memory);
    }
}
