// Reading "<global_preferences>": venues, day windows and the clamping of
// out-of-range values.
#include <cstring>

#include "initdata/global_prefs.h"
#include "support/error_codes.h"
#include "support/proc_util.h"
#include "support/xml_parser.h"

namespace {

// Shared by the attribute text of a tag and the venue name taken from it, so a name that fits the
// first also fits the second.
constexpr int ATTRIBUTE_SIZE = 256;

// Ties an element name to the member it fills. The pointer to member lets one loop serve a whole
// table, so another plain value needs just a row.
struct DOUBLE_FIELD {
    const char* element;
    double GLOBAL_PREFS::*field;
};

struct BOOL_FIELD {
    const char* element;
    bool GLOBAL_PREFS::*field;
};

// Values stored as read.
const DOUBLE_FIELD plain_doubles[] = {
    {"battery_charge_min_pct", &GLOBAL_PREFS::battery_charge_min_pct},
    {"battery_max_temperature", &GLOBAL_PREFS::battery_max_temperature},
    {"idle_time_to_run", &GLOBAL_PREFS::idle_time_to_run},
    {"suspend_if_no_recent_input", &GLOBAL_PREFS::suspend_if_no_recent_input},
    {"suspend_cpu_usage", &GLOBAL_PREFS::suspend_cpu_usage},
    {"disk_max_used_gb", &GLOBAL_PREFS::disk_max_used_gb},
    {"disk_max_used_pct", &GLOBAL_PREFS::disk_max_used_pct},
    {"disk_min_free_gb", &GLOBAL_PREFS::disk_min_free_gb},
};

// Values of which a negative one is stored as 0.
const DOUBLE_FIELD non_negative_doubles[] = {
    {"work_buf_min_days", &GLOBAL_PREFS::work_buf_min_days},
    {"work_buf_additional_days", &GLOBAL_PREFS::work_buf_additional_days},
    {"disk_interval", &GLOBAL_PREFS::disk_interval},
    {"max_bytes_sec_up", &GLOBAL_PREFS::max_bytes_sec_up},
    {"max_bytes_sec_down", &GLOBAL_PREFS::max_bytes_sec_down},
};

// parse() has already put these flags in their cleared state, so one changes here only when its
// element turns up.
const BOOL_FIELD flags[] = {
    {"run_on_batteries", &GLOBAL_PREFS::run_on_batteries},
    {"run_if_user_active", &GLOBAL_PREFS::run_if_user_active},
    {"run_gpu_if_user_active", &GLOBAL_PREFS::run_gpu_if_user_active},
    {"leave_apps_in_memory", &GLOBAL_PREFS::leave_apps_in_memory},
    {"confirm_before_connecting", &GLOBAL_PREFS::confirm_before_connecting},
    {"hangup_if_dialed", &GLOBAL_PREFS::hangup_if_dialed},
    {"dont_verify_images", &GLOBAL_PREFS::dont_verify_images},
    {"network_wifi_only", &GLOBAL_PREFS::network_wifi_only},
    {"host_specific", &GLOBAL_PREFS::host_specific},
};

// A percentage element stored as a fraction; 0 stands for 100.
double ram_fraction(double pct) { return (pct == 0 ? 100 : pct) / 100; }

// One "<day_prefs>" element. A day outside 0-6, or an element cut off by
// the end of input, stores nothing.
void parse_day(XML_PARSER& xp, GLOBAL_PREFS& prefs) {
    // Stays -1 when day_of_week is missing, and the range check at the end tag then discards the
    // element.
    int day = -1;
    double start = 0, end = 0, net_start = 0, net_end = 0;
    bool cpu_given = false, net_given = false;
    while (!xp.next_item()) {
        if (xp.tag_is("/day_prefs")) {
            // Storing waits for the end tag because day_of_week may come after the hours.
            if (day < 0 || day > 6) return;
            // One hour of a pair is enough: start_hour 9 alone leads to set(9, 0), a window from 9
            // to 0. Equal hours leave the day as it was.
            if (cpu_given) prefs.cpu_times.days[day].set(start, end);
            if (net_given) prefs.net_times.days[day].set(net_start, net_end);
            return;
        }
        if (!xp.item_is_tag()) continue;
        if (xp.read_int_element("day_of_week", day)) continue;
        if (xp.read_double_element("start_hour", start) ||
            xp.read_double_element("end_hour", end)) {
            cpu_given = true;
            continue;
        }
        if (xp.read_double_element("net_start_hour", net_start) ||
            xp.read_double_element("net_end_hour", net_end)) {
            net_given = true;
            continue;
        }
        xp.skip_element(xp.item, true, "GLOBAL_PREFS::parse_day");
    }
}

// Reads the current element if it is one of the preferences; true if it was.
bool parse_clamped(XML_PARSER& xp, GLOBAL_PREFS& p) {
    // Values land in these locals first, so a rejected one leaves the field in the record
    // untouched.
    double x = 0;
    int n = 0;
    if (xp.read_double_element("max_ncpus_pct", x)) {
        // -5 becomes 0, 150 becomes 100 and 40 stays 40.
        p.max_ncpus_pct = x < 0 ? 0 : x > 100 ? 100 : x;
        return true;
    }
    if (xp.read_int_element("max_cpus", n)) {
        p.max_cpus = n < 0 ? 0 : n;
        return true;
    }
    if (xp.read_double_element("cpu_scheduling_period_minutes", x)) {
        // A zero, negative or tiny period falls back to 60, the same number set_defaults() uses.
        p.cpu_scheduling_period_minutes = x < 0.0001 ? 60 : x;
        return true;
    }
    if (xp.read_double_element("vm_max_used_pct", x)) {
        p.vm_max_used_frac = x / 100;
        return true;
    }
    if (xp.read_double_element("ram_max_used_busy_pct", x)) {
        // 50 gives 0.5, but 0 gives 1.0 instead of a limit of nothing. vm_max_used_pct above has
        // no such rule, so there 0 is stored as 0.
        p.ram_max_used_busy_frac = ram_fraction(x);
        return true;
    }
    if (xp.read_double_element("ram_max_used_idle_pct", x)) {
        p.ram_max_used_idle_frac = ram_fraction(x);
        return true;
    }
    if (xp.read_double_element("cpu_usage_limit", x)) {
        // Out-of-range input is dropped, not clamped: 0 or 150 leaves the current limit, which is
        // 100 unless an earlier element changed it. The element still counts as taken, so
        // parse_element() does not go on to skip it.
        if (x > 0 && x <= 100) p.cpu_usage_limit = x;
        return true;
    }
    if (xp.read_double_element("daily_xfer_limit_mb", x)) {
        if (x >= 0) p.daily_xfer_limit_mb = x;
        return true;
    }
    if (xp.read_int_element("daily_xfer_period_days", n)) {
        if (n >= 0) p.daily_xfer_period_days = n;
        return true;
    }
    return false;
}

// Tries the readers in turn until one takes the element, so a name is handled by the first table
// or test that knows it. What none of them takes is handed to skip_element().
void parse_element(XML_PARSER& xp, GLOBAL_PREFS& p) {
    if (xp.read_text_element("source_project", p.source_project, sizeof(p.source_project))) return;
    if (xp.read_text_element("source_scheduler", p.source_scheduler, sizeof(p.source_scheduler))) {
        return;
    }
    if (xp.read_double_element("mod_time", p.mod_time)) {
        double now = now_seconds();
        // A time in the future is pulled back to the present, so a stored mod_time is not ahead of
        // this machine's clock at the moment of reading.
        if (p.mod_time > now) p.mod_time = now;
        return;
    }
    for (const DOUBLE_FIELD& f : plain_doubles) {
        if (xp.read_double_element(f.element, p.*f.field)) return;
    }
    for (const BOOL_FIELD& f : flags) {
        if (xp.read_bool_element(f.element, p.*f.field)) return;
    }
    if (xp.read_double_element("start_hour", p.cpu_times.start_hour)) return;
    if (xp.read_double_element("end_hour", p.cpu_times.end_hour)) return;
    if (xp.read_double_element("net_start_hour", p.net_times.start_hour)) return;
    if (xp.read_double_element("net_end_hour", p.net_times.end_hour)) return;
    if (xp.tag_is("day_prefs")) {
        parse_day(xp, p);
        return;
    }
    for (const DOUBLE_FIELD& f : non_negative_doubles) {
        double x = 0;
        if (xp.read_double_element(f.element, x)) {
            p.*f.field = x < 0 ? 0 : x;
            return;
        }
    }
    if (parse_clamped(xp, p)) return;
    xp.skip_element(xp.item, false, "GLOBAL_PREFS::parse_override");
}

}  // namespace

// Makes one pass with two flags for the venue state. With host_venue "home", the general values
// are read first, a "work" venue is passed over, and the "home" venue resets the record, is read
// and ends the call. Whatever follows that venue is left unread in the parser.
int GLOBAL_PREFS::parse(XML_PARSER& xp, const char* host_venue) {
    if (!host_venue) host_venue = "";
    initialise();
    // Needed after initialise(), whose defaults have some flags on; from here an absent flag
    // element means the cleared value.
    clear_flags();
    bool in_venue = false, in_matching_venue = false;
    char attributes[ATTRIBUTE_SIZE];
    for (;;) {
        if (xp.next_item(attributes, sizeof(attributes))) return E_XML_SYNTAX;
        if (!xp.item_is_tag()) continue;
        if (xp.tag_is("global_preferences")) continue;
        if (xp.tag_is("/global_preferences")) return 0;
        if (in_venue) {
            if (xp.tag_is("/venue")) {
                if (in_matching_venue) return 0;
                in_venue = false;
                continue;
            }
            // Elements of another venue are dropped one at a time until its end tag, so none of
            // them reaches parse_element().
            if (!in_matching_venue) continue;
        } else if (strstr(xp.item, "venue")) {
            char name[ATTRIBUTE_SIZE];
            attribute_value(attributes, "name", name, sizeof(name));
            in_venue = true;
            // The match is exact and case-sensitive; with an empty host_venue, a venue whose name
            // is empty matches.
            in_matching_venue = !strcmp(name, host_venue);
            if (in_matching_venue) {
                // Elements missing from the venue therefore get defaults, not the general settings
                // read earlier. mod_time, source_project, source_scheduler and host_specific keep
                // what was read.
                set_defaults();
                clear_flags();
            }
            continue;
        }
        parse_element(xp, *this);
    }
}
