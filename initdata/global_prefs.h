// GLOBAL_PREFS: the volunteer's computing preferences (when to run, how
// much CPU, disk, memory and network to use), carried in
// "<global_preferences>", optionally grouped in venues.
// Plain records: copyable as data; one thread at a time.
#pragma once

struct TEXT_STREAM;
struct XML_PARSER;

// A time-of-day window in hours since midnight (0 to 24).
struct HOUR_WINDOW {
    bool present;
    double start_hour;
    double end_hour;

    void clear() { present = false; start_hour = 0; end_hour = 0; }
    // Sets the window (present) unless start and end are equal, in which
    // case it is left as it was.
    void set(double start, double end);
};

// A default window and one window per day of the week (0 is Sunday, as
// localtime numbers days); a day that is not present uses the default.
struct WEEK_WINDOWS {
    double start_hour;
    double end_hour;
    HOUR_WINDOW days[7];

    // Default window 0-0, no day present.
    void clear();
};

struct GLOBAL_PREFS {
    double mod_time;  // seconds since the epoch
    double battery_charge_min_pct;
    double battery_max_temperature;
    bool confirm_before_connecting;
    double cpu_scheduling_period_minutes;
    WEEK_WINDOWS cpu_times;  // start_hour, end_hour, day_prefs
    double cpu_usage_limit;
    double daily_xfer_limit_mb;
    int daily_xfer_period_days;
    double disk_interval;
    double disk_max_used_gb;
    double disk_max_used_pct;
    double disk_min_free_gb;
    bool dont_verify_images;
    bool hangup_if_dialed;
    double idle_time_to_run;
    bool leave_apps_in_memory;
    double max_bytes_sec_down;
    double max_bytes_sec_up;
    int max_cpus;
    double max_ncpus_pct;
    WEEK_WINDOWS net_times;  // net_start_hour, net_end_hour, day_prefs
    bool network_wifi_only;
    double ram_max_used_busy_frac;  // element ram_max_used_busy_pct / 100
    double ram_max_used_idle_frac;  // element ram_max_used_idle_pct / 100
    bool run_gpu_if_user_active;
    bool run_if_user_active;
    bool run_on_batteries;
    double suspend_cpu_usage;
    double suspend_if_no_recent_input;
    double vm_max_used_frac;  // element vm_max_used_pct / 100
    double work_buf_additional_days;
    double work_buf_min_days;
    char source_project[256];
    char source_scheduler[256];
    bool host_specific;
    bool override_file_present;

    // Clears both week windows, then initialise().
    GLOBAL_PREFS();
    // The initial values of every field.
    void initialise();
    // The initial values, except that mod_time, source_project,
    // source_scheduler and host_specific are left alone.
    void set_defaults();
    // run_on_batteries, run_if_user_active, leave_apps_in_memory,
    // confirm_before_connecting, hangup_if_dialed and dont_verify_images
    // become false; network_wifi_only becomes true. Flags that an element
    // names are then set by reading.
    void clear_flags();
    // initialise(), clear_flags(), then reads up to "</global_preferences>"
    // (the parser stands just after the start tag). A venue whose name
    // equals `host_venue` replaces the values read so far and ends the
    // parse at its "</venue>"; other venues are passed over. Out-of-range
    // values are clamped or ignored. 0, or E_XML_SYNTAX at end of input.
    int parse(XML_PARSER& xp, const char* host_venue);
    // Writes "<global_preferences>" with every value and the day windows.
    // Always 0.
    int write(TEXT_STREAM& out) const;
};
