// APP_INIT_DATA: the task's init data as the client writes it into
// init_data.xml in the slot directory: who the task runs for, where the
// client and project live, how the shared-memory channels are reached, the
// task's resource limits, the host description, the proxy settings and the
// volunteer's preferences.
//
// The record owns project_preferences (a malloc'd text, or null) and the
// app_files strings. It is not thread-safe; the runtime hands out copies.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "initdata/global_prefs.h"
#include "initdata/host_info.h"
#include "initdata/proxy_info.h"

struct APP_INIT_DATA {
    int major_version;
    int minor_version;
    int release;
    int app_version;
    char app_name[256];
    char symstore[256];
    char acct_mgr_url[256];
    // The raw "<project_preferences>" element, start and end lines
    // included (malloc'd, owned), or null.
    char* project_preferences;
    int userid;
    int teamid;
    int hostid;
    char user_name[256];
    char team_name[256];
    char project_dir[256];
    char velix_dir[4096];
    char wu_name[256];
    char result_name[256];
    char authenticator[256];
    int slot;
    int client_pid;  // 0 when unknown
    double user_total_credit;
    double user_expavg_credit;
    double host_total_credit;
    double host_expavg_credit;
    double resource_share_fraction;
    HOST_INFO host_info;
    PROXY_INFO proxy_info;
    GLOBAL_PREFS global_preferences;
    double starting_elapsed_time;  // seconds
    bool using_sandbox;
    bool vm_extensions_disabled;
    double rsc_fpops_est;
    double rsc_fpops_bound;
    double rsc_memory_bound;  // bytes
    double rsc_disk_bound;    // bytes
    double computation_deadline;  // seconds since 1970
    double fraction_done_start;
    double fraction_done_end;
    char gpu_type[64];
    int gpu_device_num;
    int gpu_opencl_dev_index;
    double gpu_usage;
    double ncpus;
    bool vbox_window;
    std::vector<std::string> app_files;  // written as "<app_file>", never read
    double checkpoint_period;  // seconds between checkpoints, at least
    int shm_key;  // -1: the channels are in the file velix_mmap_file
    double wu_cpu_time;  // CPU seconds of earlier runs

    APP_INIT_DATA();
    APP_INIT_DATA(const APP_INIT_DATA& other);
    APP_INIT_DATA& operator=(const APP_INIT_DATA& other);
    ~APP_INIT_DATA();

    // Every field to its default (gpu_device_num and gpu_opencl_dev_index
    // -1, the rest zero or empty); host_info and proxy_info cleared,
    // global_preferences set to defaults. project_preferences becomes null
    // WITHOUT being freed (free it first); app_files is left alone.
    void clear();
};

// Reads init_data.xml from an open file into `aid`. Frees and clears the
// record once the root tag is seen, then reads every element it knows;
// fraction_done_end is 1 unless the file says otherwise. Messages go to
// standard error. 0, or E_XML_SYNTAX (no root tag, no end tag), or the
// error of the project preferences or global preferences reader; fields
// read before a failure keep their new values.
int parse_init_data_file(FILE* f, APP_INIT_DATA& aid);

// Writes the record to an open file in the format parse_init_data_file
// reads. Write errors are not checked; always 0.
int write_init_data_file(FILE* f, const APP_INIT_DATA& aid);
