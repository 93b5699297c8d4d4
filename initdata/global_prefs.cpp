/*
 * Supplies the starting values of the preferences record and turns a record back into XML text.
 * Construction goes through initialise(), which sets the identity fields and then calls
 * set_defaults() for the rest. The parser repeats this and adds clear_flags(), so a number missing
 * from the input keeps its default, while a missing flag such as run_if_user_active falls back to
 * the value from clear_flags(). Day windows are stored through HOUR_WINDOW::set() and printed by
 * write() after the default hours, one block per day that has a window.
 */
#include "initdata/global_prefs.h"

#include "support/text_stream.h"

// Equal hours count as no window: set(0, 0) on a cleared day leaves it not present, and on a day
// already set keeps the earlier hours. The order is not checked, so 22 to 6 is stored as it
// stands.
void HOUR_WINDOW::set(double start, double end) {
    if (start == end) return;
    present = true;
    start_hour = start;
    end_hour = end;
}

void WEEK_WINDOWS::clear() {
    start_hour = 0;
    end_hour = 0;
    for (HOUR_WINDOW& day : days) day.clear();
}

GLOBAL_PREFS::GLOBAL_PREFS() {
    cpu_times.clear();
    net_times.clear();
    initialise();
}

// Sets the four fields that set_defaults() leaves alone, so the two together reach every member.
// In the text buffers just the first byte is written, which makes them empty strings and leaves
// the later bytes as they were.
void GLOBAL_PREFS::initialise() {
    mod_time = 0;
    source_project[0] = 0;
    source_scheduler[0] = 0;
    host_specific = false;
    set_defaults();
}

// These numbers survive a parse wherever the input lacks the element; disk_interval, for instance,
// stays 60.
void GLOBAL_PREFS::set_defaults() {
    battery_charge_min_pct = 90;
    battery_max_temperature = 40;
    confirm_before_connecting = true;
    cpu_scheduling_period_minutes = 60;
    cpu_times.clear();
    cpu_usage_limit = 100;
    daily_xfer_limit_mb = 0;
    daily_xfer_period_days = 0;
    disk_interval = 60;
    disk_max_used_gb = 0;
    disk_max_used_pct = 90;
    disk_min_free_gb = 0.1;
    dont_verify_images = false;
    hangup_if_dialed = false;
    idle_time_to_run = 3;
    leave_apps_in_memory = false;
    max_bytes_sec_down = 0;
    max_bytes_sec_up = 0;
    max_cpus = 0;
    max_ncpus_pct = 0;
    net_times.clear();
    network_wifi_only = false;
    // Held as a fraction, unlike the _pct fields: 0.5 is written out as 50 and divided by 100 when
    // read back.
    ram_max_used_busy_frac = 0.5;
    ram_max_used_idle_frac = 0.9;
    run_gpu_if_user_active = false;
    run_if_user_active = true;
    run_on_batteries = false;
    suspend_cpu_usage = 25;
    suspend_if_no_recent_input = 0;
    vm_max_used_frac = 0.75;
    work_buf_additional_days = 0.5;
    work_buf_min_days = 0.1;
    override_file_present = false;
}

// Has to run after set_defaults(), which would turn run_if_user_active and
// confirm_before_connecting on again. run_gpu_if_user_active is not touched and keeps its default,
// false.
void GLOBAL_PREFS::clear_flags() {
    run_on_batteries = false;
    run_if_user_active = false;
    leave_apps_in_memory = false;
    confirm_before_connecting = false;
    hangup_if_dialed = false;
    dont_verify_images = false;
    network_wifi_only = true;
}

int GLOBAL_PREFS::write(TEXT_STREAM& out) const {
    // The arguments are matched to the format by position, so a new element needs its argument at
    // the same place and of the same type.
    out.print(
        "<global_preferences>\n"
        "   <source_project>%s</source_project>\n"
        "   <mod_time>%f</mod_time>\n"
        "   <battery_charge_min_pct>%f</battery_charge_min_pct>\n"
        "   <battery_max_temperature>%f</battery_max_temperature>\n"
        "   <run_on_batteries>%d</run_on_batteries>\n"
        "   <run_if_user_active>%d</run_if_user_active>\n"
        "   <run_gpu_if_user_active>%d</run_gpu_if_user_active>\n"
        "   <suspend_if_no_recent_input>%f</suspend_if_no_recent_input>\n"
        "   <suspend_cpu_usage>%f</suspend_cpu_usage>\n"
        "   <start_hour>%f</start_hour>\n"
        "   <end_hour>%f</end_hour>\n"
        "   <net_start_hour>%f</net_start_hour>\n"
        "   <net_end_hour>%f</net_end_hour>\n"
        "   <leave_apps_in_memory>%d</leave_apps_in_memory>\n"
        "   <confirm_before_connecting>%d</confirm_before_connecting>\n"
        "   <hangup_if_dialed>%d</hangup_if_dialed>\n"
        "   <dont_verify_images>%d</dont_verify_images>\n"
        "   <work_buf_min_days>%f</work_buf_min_days>\n"
        "   <work_buf_additional_days>%f</work_buf_additional_days>\n"
        "   <max_ncpus_pct>%f</max_ncpus_pct>\n"
        "   <cpu_scheduling_period_minutes>%f</cpu_scheduling_period_minutes>\n"
        "   <disk_interval>%f</disk_interval>\n"
        "   <disk_max_used_gb>%f</disk_max_used_gb>\n"
        "   <disk_max_used_pct>%f</disk_max_used_pct>\n"
        "   <disk_min_free_gb>%f</disk_min_free_gb>\n"
        "   <vm_max_used_pct>%f</vm_max_used_pct>\n"
        "   <ram_max_used_busy_pct>%f</ram_max_used_busy_pct>\n"
        "   <ram_max_used_idle_pct>%f</ram_max_used_idle_pct>\n"
        "   <idle_time_to_run>%f</idle_time_to_run>\n"
        "   <max_bytes_sec_up>%f</max_bytes_sec_up>\n"
        "   <max_bytes_sec_down>%f</max_bytes_sec_down>\n"
        "   <cpu_usage_limit>%f</cpu_usage_limit>\n"
        "   <daily_xfer_limit_mb>%f</daily_xfer_limit_mb>\n"
        "   <daily_xfer_period_days>%d</daily_xfer_period_days>\n"
        "   <override_file_present>%d</override_file_present>\n"
        "   <network_wifi_only>%d</network_wifi_only>\n",
        source_project, mod_time, battery_charge_min_pct, battery_max_temperature,
        run_on_batteries ? 1 : 0, run_if_user_active ? 1 : 0, run_gpu_if_user_active ? 1 : 0,
        suspend_if_no_recent_input, suspend_cpu_usage, cpu_times.start_hour, cpu_times.end_hour,
        net_times.start_hour, net_times.end_hour, leave_apps_in_memory ? 1 : 0,
        confirm_before_connecting ? 1 : 0, hangup_if_dialed ? 1 : 0, dont_verify_images ? 1 : 0,
        work_buf_min_days, work_buf_additional_days, max_ncpus_pct, cpu_scheduling_period_minutes,
        disk_interval, disk_max_used_gb, disk_max_used_pct, disk_min_free_gb,
        vm_max_used_frac * 100, ram_max_used_busy_frac * 100, ram_max_used_idle_frac * 100,
        idle_time_to_run, max_bytes_sec_up, max_bytes_sec_down, cpu_usage_limit,
        daily_xfer_limit_mb, daily_xfer_period_days, override_file_present ? 1 : 0,
        network_wifi_only ? 1 : 0);
    // Left out when 0; a reader then keeps the default, which is also 0, so the value survives the
    // round trip.
    if (max_cpus) out.print("   <max_cpus>%d</max_cpus>\n", max_cpus);
    for (int day = 0; day < 7; day++) {
        const HOUR_WINDOW& cpu = cpu_times.days[day];
        const HOUR_WINDOW& net = net_times.days[day];
        // A day with one of the two windows still gets a block, but with that pair alone, so
        // reading it back leaves the other window unset.
        if (!cpu.present && !net.present) continue;
        out.print(
            "   <day_prefs>\n"
            "      <day_of_week>%d</day_of_week>\n",
            day);
        // Two decimals mean steps of 0.01 hour, or 36 seconds: 7.256 is written as 7.26, while the
        // default hours above keep six decimals.
        if (cpu.present) {
            out.print(
                "      <start_hour>%.02f</start_hour>\n"
                "      <end_hour>%.02f</end_hour>\n",
                cpu.start_hour, cpu.end_hour);
        }
        if (net.present) {
            out.print(
                "      <net_start_hour>%.02f</net_start_hour>\n"
                "      <net_end_hour>%.02f</net_end_hour>\n",
                net.start_hour, net.end_hour);
        }
        out.print("   </day_prefs>\n");
    }
    out.print("</global_preferences>\n");
    return 0;
}
