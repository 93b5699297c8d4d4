// APP_INIT_DATA's construction, clearing, copying and destruction.
#include <cstdlib>
#include <cstring>

#include "initdata/app_init_data.h"

namespace {

// Bounded copy between two fields of the same size; the source is read
// only within its field even if it is not terminated.
template <size_t N>
void copy_text(char (&destination)[N], const char (&source)[N]) {
    size_t n = strnlen(source, N - 1);
    memcpy(destination, source, n);
    destination[n] = 0;
}

char* duplicate(const char* text) { return text ? strdup(text) : nullptr; }

}  // namespace

APP_INIT_DATA::APP_INIT_DATA() : project_preferences(nullptr) { clear(); }

APP_INIT_DATA::APP_INIT_DATA(const APP_INIT_DATA& other) : project_preferences(nullptr) {
    *this = other;
}

APP_INIT_DATA::~APP_INIT_DATA() { free(project_preferences); }

void APP_INIT_DATA::clear() {
    major_version = 0;
    minor_version = 0;
    release = 0;
    app_version = 0;
    app_name[0] = 0;
    symstore[0] = 0;
    acct_mgr_url[0] = 0;
    project_preferences = nullptr;
    userid = 0;
    teamid = 0;
    hostid = 0;
    user_name[0] = 0;
    team_name[0] = 0;
    project_dir[0] = 0;
    velix_dir[0] = 0;
    wu_name[0] = 0;
    result_name[0] = 0;
    authenticator[0] = 0;
    slot = 0;
    client_pid = 0;
    user_total_credit = 0;
    user_expavg_credit = 0;
    host_total_credit = 0;
    host_expavg_credit = 0;
    resource_share_fraction = 0;
    host_info.clear();
    proxy_info.clear();
    global_preferences.set_defaults();
    starting_elapsed_time = 0;
    using_sandbox = false;
    vm_extensions_disabled = false;
    rsc_fpops_est = 0;
    rsc_fpops_bound = 0;
    rsc_memory_bound = 0;
    rsc_disk_bound = 0;
    computation_deadline = 0;
    fraction_done_start = 0;
    fraction_done_end = 0;
    gpu_type[0] = 0;
    gpu_device_num = -1;
    gpu_opencl_dev_index = -1;
    gpu_usage = 0;
    ncpus = 0;
    vbox_window = false;
    checkpoint_period = 0;
    shm_key = 0;
    wu_cpu_time = 0;
}

APP_INIT_DATA& APP_INIT_DATA::operator=(const APP_INIT_DATA& other) {
    if (this == &other) return *this;
    major_version = other.major_version;
    minor_version = other.minor_version;
    release = other.release;
    app_version = other.app_version;
    copy_text(app_name, other.app_name);
    copy_text(symstore, other.symstore);
    copy_text(acct_mgr_url, other.acct_mgr_url);
    char* preferences = duplicate(other.project_preferences);
    free(project_preferences);
    project_preferences = preferences;
    userid = other.userid;
    teamid = other.teamid;
    hostid = other.hostid;
    copy_text(user_name, other.user_name);
    copy_text(team_name, other.team_name);
    copy_text(project_dir, other.project_dir);
    copy_text(velix_dir, other.velix_dir);
    copy_text(wu_name, other.wu_name);
    copy_text(result_name, other.result_name);
    copy_text(authenticator, other.authenticator);
    slot = other.slot;
    client_pid = other.client_pid;
    user_total_credit = other.user_total_credit;
    user_expavg_credit = other.user_expavg_credit;
    host_total_credit = other.host_total_credit;
    host_expavg_credit = other.host_expavg_credit;
    resource_share_fraction = other.resource_share_fraction;
    host_info = other.host_info;
    proxy_info = other.proxy_info;
    global_preferences = other.global_preferences;
    starting_elapsed_time = other.starting_elapsed_time;
    using_sandbox = other.using_sandbox;
    vm_extensions_disabled = other.vm_extensions_disabled;
    rsc_fpops_est = other.rsc_fpops_est;
    rsc_fpops_bound = other.rsc_fpops_bound;
    rsc_memory_bound = other.rsc_memory_bound;
    rsc_disk_bound = other.rsc_disk_bound;
    computation_deadline = other.computation_deadline;
    fraction_done_start = other.fraction_done_start;
    fraction_done_end = other.fraction_done_end;
    copy_text(gpu_type, other.gpu_type);
    gpu_device_num = other.gpu_device_num;
    gpu_opencl_dev_index = other.gpu_opencl_dev_index;
    gpu_usage = other.gpu_usage;
    ncpus = other.ncpus;
    vbox_window = other.vbox_window;
    app_files = other.app_files;
    checkpoint_period = other.checkpoint_period;
    shm_key = other.shm_key;
    wu_cpu_time = other.wu_cpu_time;
    return *this;
}
