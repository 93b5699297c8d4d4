// parse_init_data_file: reads init_data.xml into an APP_INIT_DATA.
#include <cstdio>
#include <cstdlib>

#include "initdata/app_init_data.h"
#include "support/error_codes.h"
#include "support/proc_util.h"
#include "support/str_util.h"
#include "support/text_stream.h"
#include "support/xml_parser.h"

namespace {

// Pairs a tag with a member of the record, so parse_scalar() can handle a whole table with one
// loop. The pointer to member is bound to a particular record when used, which lets the tables be
// constant and shared by all calls.
struct INT_FIELD {
    const char* tag;
    int APP_INIT_DATA::*field;
};

struct DOUBLE_FIELD {
    const char* tag;
    double APP_INIT_DATA::*field;
};

struct BOOL_FIELD {
    const char* tag;
    bool APP_INIT_DATA::*field;
};

// A new integer field needs a row here and no code, since parse_scalar() walks the whole table.
// The same goes for the two tables below.
const INT_FIELD int_fields[] = {
    {"major_version", &APP_INIT_DATA::major_version},
    {"minor_version", &APP_INIT_DATA::minor_version},
    {"release", &APP_INIT_DATA::release},
    {"app_version", &APP_INIT_DATA::app_version},
    {"userid", &APP_INIT_DATA::userid},
    {"teamid", &APP_INIT_DATA::teamid},
    {"hostid", &APP_INIT_DATA::hostid},
    {"slot", &APP_INIT_DATA::slot},
    {"client_pid", &APP_INIT_DATA::client_pid},
    {"gpu_device_num", &APP_INIT_DATA::gpu_device_num},
    {"gpu_opencl_dev_index", &APP_INIT_DATA::gpu_opencl_dev_index},
    {"shm_key", &APP_INIT_DATA::shm_key},
};

const DOUBLE_FIELD double_fields[] = {
    {"user_total_credit", &APP_INIT_DATA::user_total_credit},
    {"user_expavg_credit", &APP_INIT_DATA::user_expavg_credit},
    {"host_total_credit", &APP_INIT_DATA::host_total_credit},
    {"host_expavg_credit", &APP_INIT_DATA::host_expavg_credit},
    {"resource_share_fraction", &APP_INIT_DATA::resource_share_fraction},
    {"starting_elapsed_time", &APP_INIT_DATA::starting_elapsed_time},
    {"rsc_fpops_est", &APP_INIT_DATA::rsc_fpops_est},
    {"rsc_fpops_bound", &APP_INIT_DATA::rsc_fpops_bound},
    {"rsc_memory_bound", &APP_INIT_DATA::rsc_memory_bound},
    {"rsc_disk_bound", &APP_INIT_DATA::rsc_disk_bound},
    {"computation_deadline", &APP_INIT_DATA::computation_deadline},
    {"fraction_done_start", &APP_INIT_DATA::fraction_done_start},
    {"fraction_done_end", &APP_INIT_DATA::fraction_done_end},
    {"gpu_usage", &APP_INIT_DATA::gpu_usage},
    {"ncpus", &APP_INIT_DATA::ncpus},
    {"checkpoint_period", &APP_INIT_DATA::checkpoint_period},
    {"wu_cpu_time", &APP_INIT_DATA::wu_cpu_time},
};

const BOOL_FIELD bool_fields[] = {
    {"using_sandbox", &APP_INIT_DATA::using_sandbox},
    {"vm_extensions_disabled", &APP_INIT_DATA::vm_extensions_disabled},
    {"vbox_window", &APP_INIT_DATA::vbox_window},
};

// Holds a plain pointer and a size where the other tables use pointers to members: the buffers may
// differ in length, and arrays of different lengths have different member pointer types.
struct TEXT_FIELD {
    const char* tag;
    char* text;
    int size;
    bool decode_again;  // entity references are decoded a second time
};

const char* now_text() { return time_to_string(now_seconds()); }

// Reads the current element if it is one of the record's scalar fields.
bool parse_scalar(XML_PARSER& xp, APP_INIT_DATA& aid) {
    for (const INT_FIELD& f : int_fields) {
        if (xp.read_int_element(f.tag, aid.*f.field)) return true;
    }
    for (const DOUBLE_FIELD& f : double_fields) {
        if (xp.read_double_element(f.tag, aid.*f.field)) return true;
    }
    for (const BOOL_FIELD& f : bool_fields) {
        if (xp.read_bool_element(f.tag, aid.*f.field)) return true;
    }
    // Built on each call because its pointers lead into the record passed in; the sizeof values
    // keep each buffer's limit next to its address.
    const TEXT_FIELD texts[] = {
        {"app_name", aid.app_name, sizeof(aid.app_name), false},
        {"symstore", aid.symstore, sizeof(aid.symstore), false},
        {"acct_mgr_url", aid.acct_mgr_url, sizeof(aid.acct_mgr_url), false},
        {"user_name", aid.user_name, sizeof(aid.user_name), true},
        {"team_name", aid.team_name, sizeof(aid.team_name), true},
        {"project_dir", aid.project_dir, sizeof(aid.project_dir), false},
        {"velix_dir", aid.velix_dir, sizeof(aid.velix_dir), false},
        {"wu_name", aid.wu_name, sizeof(aid.wu_name), false},
        {"result_name", aid.result_name, sizeof(aid.result_name), false},
        {"authenticator", aid.authenticator, sizeof(aid.authenticator), false},
        {"gpu_type", aid.gpu_type, sizeof(aid.gpu_type), false},
    };
    for (const TEXT_FIELD& f : texts) {
        if (xp.read_text_element(f.tag, f.text, f.size)) {
            // Decoded in place. A name whose ampersand was encoded twice comes back as a plain
            // ampersand after this second pass.
            if (f.decode_again) decode_entities(f.text);
            return true;
        }
    }
    return false;
}

}  // namespace

// Checks the root tag, resets the record, then handles one top-level element per turn until the
// end tag. On entry aid.project_preferences must be null or a pointer that free() accepts. A
// failure after the reset leaves the record partly filled, so the caller should not rely on its
// earlier contents.
int parse_init_data_file(FILE* f, APP_INIT_DATA& aid) {
    TEXT_STREAM stream;
    stream.bind_file(f);
    XML_PARSER xp(&stream);
    // Tested before the record is touched, so a file with the wrong root leaves aid as it was.
    if (!xp.expect_root_tag("app_init_data")) {
        fprintf(stderr, "%s: no start tag in app init data\n", now_text());
        return E_XML_SYNTAX;
    }
    // Comes before clear() while the old pointer is still known. A later project_preferences
    // element frees the member again, so clear() has to leave it null.
    free(aid.project_preferences);
    aid.clear();
    // Set after clear() so that they stand as defaults: a file without these two elements
    // describes a task covering the whole range from 0 to 1.
    aid.fraction_done_start = 0;
    aid.fraction_done_end = 1;

    for (;;) {
        // A non-zero result means the input ended before the closing tag.
        if (xp.next_item()) {
            fprintf(stderr, "%s: parse_init_data_file: no end tag\n", now_text());
            return E_XML_SYNTAX;
        }
        // Stray text is reported and passed over; it does not make the read fail.
        if (!xp.item_is_tag()) {
            fprintf(stderr, "%s: unexpected text in init_data.xml: %s\n", now_text(), xp.item);
            continue;
        }
        if (xp.tag_is("/app_init_data")) return 0;
        if (xp.tag_is("project_preferences")) {
            char* captured = nullptr;
            // Reads from f directly, not through xp, so it depends on both sharing one file
            // position, with the stream having taken nothing beyond the start tag.
            int retval = capture_element(f, "project_preferences", captured);
            if (retval) return retval;
            // If the element occurs twice, the later text replaces the earlier one, which is
            // released here. The record then owns the captured text, to be released with free().
            free(aid.project_preferences);
            aid.project_preferences = captured;
            continue;
        }
        if (xp.tag_is("global_preferences")) {
            // The empty venue name means that a named venue is passed over and the general values
            // are used. An error here ends the whole read.
            int retval = aid.global_preferences.parse(xp, "");
            if (retval) return retval;
            continue;
        }
        if (xp.tag_is("host_info")) {
            aid.host_info.parse(xp, false);
            continue;
        }
        if (xp.tag_is("proxy_info")) {
            aid.proxy_info.parse(xp);
            continue;
        }
        if (parse_scalar(xp, aid)) continue;
        // Reached when no branch or table knows the tag.
        xp.skip_element(xp.item, false, "parse_init_data_file");
    }
}
