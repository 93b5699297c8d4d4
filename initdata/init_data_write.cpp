// write_init_data_file: writes an APP_INIT_DATA in the init_data.xml format.
#include <cstdio>

#include "initdata/app_init_data.h"
#include "support/text_stream.h"
#include "support/xml_parser.h"

namespace {

// Shared by the team name and the user name, which are encoded one after the other into a single
// buffer.
constexpr int ENCODED_SIZE = 2048;

// Both pointers are borrowed, so a row must not outlive the record whose text it points to. The
// tables made of these rows also fix the order in which the elements are written.
struct OPTIONAL_TEXT {
    const char* tag;
    const char* text;
};

// Text must not be null, because its first character is read to decide whether there is anything
// to write. An empty text leaves the whole element out: "w1" under wu_name gives
// "<wu_name>w1</wu_name>", while "" gives no line.
void write_if_set(FILE* f, const OPTIONAL_TEXT& line) {
    if (line.text[0]) fprintf(f, "<%s>%s</%s>\n", line.tag, line.text, line.tag);
}

}  // namespace

// The caller owns the file: it is neither opened nor closed here, and output starts at its current
// position. The result is 0 in every case.
int write_init_data_file(FILE* f, const APP_INIT_DATA& aid) {
    fprintf(f,
            "<app_init_data>\n"
            "<major_version>%d</major_version>\n"
            "<minor_version>%d</minor_version>\n"
            "<release>%d</release>\n"
            "<app_version>%d</app_version>\n"
            "<userid>%d</userid>\n"
            "<teamid>%d</teamid>\n"
            "<hostid>%d</hostid>\n",
            aid.major_version, aid.minor_version, aid.release, aid.app_version, aid.userid,
            aid.teamid, aid.hostid);
    const OPTIONAL_TEXT names[] = {
        {"app_name", aid.app_name},
        {"symstore", aid.symstore},
        {"acct_mgr_url", aid.acct_mgr_url},
    };
    for (const OPTIONAL_TEXT& line : names) write_if_set(f, line);
    // This field is a pointer that may be null, so it is tested before its first character is
    // read. No newline is added after the text, so the closing tag starts a line of its own only
    // if the preferences end with a newline.
    if (aid.project_preferences && aid.project_preferences[0]) {
        fprintf(f, "<project_preferences>\n%s</project_preferences>\n", aid.project_preferences);
    }
    // Each name is printed before the next one is encoded, so one buffer can serve both.
    char encoded[ENCODED_SIZE];
    // Names are free text and may hold characters such as "&" or "<", which a reader would
    // otherwise take for markup.
    if (aid.team_name[0]) {
        encode_entities(aid.team_name, encoded, sizeof(encoded));
        fprintf(f, "<team_name>%s</team_name>\n", encoded);
    }
    if (aid.user_name[0]) {
        encode_entities(aid.user_name, encoded, sizeof(encoded));
        fprintf(f, "<user_name>%s</user_name>\n", encoded);
    }
    const OPTIONAL_TEXT places[] = {
        {"project_dir", aid.project_dir},
        {"velix_dir", aid.velix_dir},
        {"authenticator", aid.authenticator},
        {"wu_name", aid.wu_name},
        {"result_name", aid.result_name},
    };
    for (const OPTIONAL_TEXT& line : places) write_if_set(f, line);
    fprintf(f, "<shm_key>%d</shm_key>\n", aid.shm_key);
    // Unlike the optional texts above, these elements are written even when zero or empty; an
    // empty gpu_type gives "<gpu_type></gpu_type>". The arguments must stay in the order of the
    // format string. %f keeps six decimals, so 0.1234567 is written as 0.123457.
    fprintf(f,
            "<slot>%d</slot>\n"
            "<client_pid>%d</client_pid>\n"
            "<wu_cpu_time>%f</wu_cpu_time>\n"
            "<starting_elapsed_time>%f</starting_elapsed_time>\n"
            "<using_sandbox>%d</using_sandbox>\n"
            "<vm_extensions_disabled>%d</vm_extensions_disabled>\n"
            "<user_total_credit>%f</user_total_credit>\n"
            "<user_expavg_credit>%f</user_expavg_credit>\n"
            "<host_total_credit>%f</host_total_credit>\n"
            "<host_expavg_credit>%f</host_expavg_credit>\n"
            "<resource_share_fraction>%f</resource_share_fraction>\n"
            "<checkpoint_period>%f</checkpoint_period>\n"
            "<fraction_done_start>%f</fraction_done_start>\n"
            "<fraction_done_end>%f</fraction_done_end>\n"
            "<gpu_type>%s</gpu_type>\n"
            "<gpu_device_num>%d</gpu_device_num>\n"
            "<gpu_opencl_dev_index>%d</gpu_opencl_dev_index>\n"
            "<gpu_usage>%f</gpu_usage>\n"
            "<ncpus>%f</ncpus>\n"
            "<rsc_fpops_est>%f</rsc_fpops_est>\n"
            "<rsc_fpops_bound>%f</rsc_fpops_bound>\n"
            "<rsc_memory_bound>%f</rsc_memory_bound>\n"
            "<rsc_disk_bound>%f</rsc_disk_bound>\n"
            "<computation_deadline>%f</computation_deadline>\n"
            "<vbox_window>%d</vbox_window>\n",
            aid.slot, aid.client_pid, aid.wu_cpu_time, aid.starting_elapsed_time,
            aid.using_sandbox ? 1 : 0, aid.vm_extensions_disabled ? 1 : 0, aid.user_total_credit,
            aid.user_expavg_credit, aid.host_total_credit, aid.host_expavg_credit,
            aid.resource_share_fraction, aid.checkpoint_period, aid.fraction_done_start,
            aid.fraction_done_end, aid.gpu_type, aid.gpu_device_num, aid.gpu_opencl_dev_index,
            aid.gpu_usage, aid.ncpus, aid.rsc_fpops_est, aid.rsc_fpops_bound, aid.rsc_memory_bound,
            aid.rsc_disk_bound, aid.computation_deadline, aid.vbox_window ? 1 : 0);
    // The nested records write to a TEXT_STREAM rather than a FILE, so one is bound to the same
    // file and their elements land inside the root element.
    TEXT_STREAM out;
    out.bind_file(f);
    aid.host_info.write(out, true, true);
    aid.proxy_info.write(out);
    aid.global_preferences.write(out);
    // One element per name, in list order; an empty list writes nothing.
    for (const std::string& name : aid.app_files) fprintf(f, "<app_file>%s</app_file>\n", name.c_str());
    fprintf(f, "</app_init_data>\n");
    return 0;
}
