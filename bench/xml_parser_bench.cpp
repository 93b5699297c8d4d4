// Reading an init-data-shaped document of about 10 KB through XML_PARSER,
// from a text in memory and from a FILE, with a record reader of the usual
// shape: each tag offered to the element readers in turn, unknown elements
// skipped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/xml_parser.h"

namespace {

enum class Kind { integer, real, flag, text };

struct FIELD {
    const char* name;
    Kind kind;
};

const FIELD fields[] = {
    {"major_version", Kind::integer},  {"minor_version", Kind::integer},
    {"release", Kind::integer},        {"app_version", Kind::integer},
    {"app_name", Kind::text},          {"userid", Kind::integer},
    {"teamid", Kind::integer},         {"hostid", Kind::integer},
    {"user_name", Kind::text},         {"team_name", Kind::text},
    {"project_dir", Kind::text},       {"velix_dir", Kind::text},
    {"wu_name", Kind::text},           {"result_name", Kind::text},
    {"authenticator", Kind::text},     {"slot", Kind::integer},
    {"client_pid", Kind::integer},     {"user_total_credit", Kind::real},
    {"user_expavg_credit", Kind::real}, {"host_total_credit", Kind::real},
    {"host_expavg_credit", Kind::real}, {"resource_share_fraction", Kind::real},
    {"starting_elapsed_time", Kind::real}, {"using_sandbox", Kind::flag},
    {"vm_extensions_disabled", Kind::flag}, {"rsc_fpops_est", Kind::real},
    {"rsc_fpops_bound", Kind::real},   {"rsc_memory_bound", Kind::real},
    {"rsc_disk_bound", Kind::real},    {"computation_deadline", Kind::real},
    {"fraction_done_start", Kind::real}, {"fraction_done_end", Kind::real},
    {"gpu_type", Kind::text},          {"gpu_device_num", Kind::integer},
    {"gpu_opencl_dev_index", Kind::integer}, {"gpu_usage", Kind::real},
    {"ncpus", Kind::real},             {"vbox_window", Kind::flag},
    {"checkpoint_period", Kind::real}, {"shm_key", Kind::integer},
    {"wu_cpu_time", Kind::real},       {"p_ncpus", Kind::integer},
    {"p_fpops", Kind::real},           {"p_iops", Kind::real},
    {"m_nbytes", Kind::real},          {"m_swap", Kind::real},
    {"d_total", Kind::real},           {"d_free", Kind::real},
    {"domain_name", Kind::text},       {"p_vendor", Kind::text},
    {"p_model", Kind::text},           {"os_name", Kind::text},
    {"os_version", Kind::text},        {"use_http_proxy", Kind::flag},
    {"http_server_name", Kind::text},  {"http_server_port", Kind::integer},
    {"run_on_batteries", Kind::flag},  {"max_ncpus_pct", Kind::real},
    {"cpu_usage_limit", Kind::real},   {"disk_max_used_gb", Kind::real},
    {"ram_max_used_busy_pct", Kind::real}, {"start_hour", Kind::real},
    {"end_hour", Kind::real},          {"day_of_week", Kind::integer},
};

std::string init_data_document() {
    std::string d =
        "<app_init_data>\n<major_version>7</major_version>\n<minor_version>20</minor_version>\n"
        "<release>2</release>\n<app_version>612</app_version>\n<userid>123456</userid>\n"
        "<teamid>42</teamid>\n<hostid>987654</hostid>\n<app_name>vm_task</app_name>\n"
        "<project_preferences>\n<color_scheme>Deep Ocean</color_scheme>\n"
        "<max_frames_sec>100</max_frames_sec>\n</project_preferences>\n"
        "<team_name>Volunteers &amp; Friends</team_name>\n<user_name>A. User &#233;</user_name>\n"
        "<project_dir>/var/lib/velix/projects/example.org_science</project_dir>\n"
        "<velix_dir>/var/lib/velix</velix_dir>\n<authenticator>0123456789abcdef</authenticator>\n"
        "<wu_name>wu_1703212345_12345_0</wu_name>\n<result_name>wu_1703212345_12345_0_1</result_name>\n"
        "<shm_key>-1</shm_key>\n<slot>3</slot>\n<client_pid>4242</client_pid>\n"
        "<wu_cpu_time>1234.500000</wu_cpu_time>\n<starting_elapsed_time>2345.250000</starting_elapsed_time>\n"
        "<using_sandbox>0</using_sandbox>\n<vm_extensions_disabled>0</vm_extensions_disabled>\n"
        "<user_total_credit>123456.789000</user_total_credit>\n<user_expavg_credit>321.500000</user_expavg_credit>\n"
        "<host_total_credit>45678.125000</host_total_credit>\n<host_expavg_credit>98.250000</host_expavg_credit>\n"
        "<resource_share_fraction>0.500000</resource_share_fraction>\n"
        "<checkpoint_period>600.000000</checkpoint_period>\n<fraction_done_start>0.000000</fraction_done_start>\n"
        "<fraction_done_end>1.000000</fraction_done_end>\n<gpu_type></gpu_type>\n"
        "<gpu_device_num>-1</gpu_device_num>\n<gpu_opencl_dev_index>-1</gpu_opencl_dev_index>\n"
        "<gpu_usage>0.000000</gpu_usage>\n<ncpus>2.000000</ncpus>\n"
        "<rsc_fpops_est>36000000000000.000000</rsc_fpops_est>\n<rsc_fpops_bound>360000000000000.000000</rsc_fpops_bound>\n"
        "<rsc_memory_bound>2147483648.000000</rsc_memory_bound>\n<rsc_disk_bound>8000000000.000000</rsc_disk_bound>\n"
        "<computation_deadline>1704000000.000000</computation_deadline>\n<vbox_window>0</vbox_window>\n"
        "<host_info>\n<timezone>3600</timezone>\n<domain_name>volunteer-host</domain_name>\n"
        "<ip_addr>192.168.1.20</ip_addr>\n<host_cpid>0123456789abcdef0123456789abcdef</host_cpid>\n"
        "<p_ncpus>8</p_ncpus>\n<p_vendor>GenuineCPU</p_vendor>\n"
        "<p_model>Example Processor 3000 @ 3.40GHz [Family 6 Model 158 Stepping 10]</p_model>\n"
        "<p_features>fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush "
        "mmx fxsr sse sse2 ss ht syscall nx pdpe1gb rdtscp lm constant_tsc vmx</p_features>\n"
        "<p_fpops>4521309839.123000</p_fpops>\n<p_iops>18234567890.456000</p_iops>\n"
        "<p_membw>1000000000.000000</p_membw>\n<p_calculated>1703212345.000000</p_calculated>\n"
        "<p_vm_extensions_disabled>0</p_vm_extensions_disabled>\n<m_nbytes>16697532416.000000</m_nbytes>\n"
        "<m_cache>8388608.000000</m_cache>\n<m_swap>2147479552.000000</m_swap>\n"
        "<d_total>502384287744.000000</d_total>\n<d_free>201234567890.000000</d_free>\n"
        "<os_name>Linux Example</os_name>\n<os_version>Example 12 [6.1.0-13-amd64|libc 2.36]</os_version>\n"
        "<n_usable_coprocs>1</n_usable_coprocs>\n<virtualbox_version>7.0.12</virtualbox_version>\n"
        "<coprocs>\n<coproc_cuda>\n<count>1</count>\n<name>Example GPU 1080</name>\n"
        "<available_ram>8500000000.000000</available_ram>\n<have_cuda>1</have_cuda>\n"
        "<peak_flops>8900000000000.000000</peak_flops>\n<cudaVersion>12020</cudaVersion>\n"
        "<drvVersion>53504</drvVersion>\n<totalGlobalMem>8589934592.000000</totalGlobalMem>\n"
        "<multiProcessorCount>20</multiProcessorCount>\n</coproc_cuda>\n</coprocs>\n</host_info>\n"
        "<proxy_info>\n<use_http_proxy/>\n<http_server_name>proxy.example.net</http_server_name>\n"
        "<http_server_port>3128</http_server_port>\n<http_user_name></http_user_name>\n"
        "<http_user_passwd></http_user_passwd>\n<no_proxy>localhost,127.0.0.1</no_proxy>\n</proxy_info>\n"
        "<global_preferences>\n<source_project>https://example.org/science/</source_project>\n"
        "<mod_time>1703000000.000000</mod_time>\n<run_on_batteries>0</run_on_batteries>\n"
        "<run_if_user_active>1</run_if_user_active>\n<run_gpu_if_user_active>0</run_gpu_if_user_active>\n"
        "<suspend_if_no_recent_input>0.000000</suspend_if_no_recent_input>\n"
        "<suspend_cpu_usage>25.000000</suspend_cpu_usage>\n<start_hour>0.000000</start_hour>\n"
        "<end_hour>0.000000</end_hour>\n<net_start_hour>0.000000</net_start_hour>\n"
        "<net_end_hour>0.000000</net_end_hour>\n<leave_apps_in_memory>0</leave_apps_in_memory>\n"
        "<confirm_before_connecting>0</confirm_before_connecting>\n"
        "<hangup_if_dialed>0</hangup_if_dialed>\n<dont_verify_images>0</dont_verify_images>\n"
        "<work_buf_min_days>0.100000</work_buf_min_days>\n<work_buf_additional_days>0.500000</work_buf_additional_days>\n"
        "<max_ncpus_pct>100.000000</max_ncpus_pct>\n<cpu_scheduling_period_minutes>60.000000</cpu_scheduling_period_minutes>\n"
        "<disk_interval>60.000000</disk_interval>\n<disk_max_used_gb>100.000000</disk_max_used_gb>\n"
        "<disk_max_used_pct>90.000000</disk_max_used_pct>\n<disk_min_free_gb>1.000000</disk_min_free_gb>\n"
        "<vm_max_used_pct>75.000000</vm_max_used_pct>\n<ram_max_used_busy_pct>50.000000</ram_max_used_busy_pct>\n"
        "<ram_max_used_idle_pct>90.000000</ram_max_used_idle_pct>\n<max_bytes_sec_up>0.000000</max_bytes_sec_up>\n"
        "<max_bytes_sec_down>0.000000</max_bytes_sec_down>\n<cpu_usage_limit>100.000000</cpu_usage_limit>\n"
        "<daily_xfer_limit_mb>0.000000</daily_xfer_limit_mb>\n<daily_xfer_period_days>0</daily_xfer_period_days>\n";
    for (int day = 0; day < 7; ++day) {
        d += "<day_prefs>\n<day_of_week>" + std::to_string(day) +
             "</day_of_week>\n<start_hour>8.000000</start_hour>\n<end_hour>22.000000</end_hour>\n"
             "<net_start_hour>1.000000</net_start_hour>\n<net_end_hour>6.000000</net_end_hour>\n"
             "</day_prefs>\n";
    }
    d += "</global_preferences>\n";
    for (int i = 0; d.size() < 10 * 1024 - 64; ++i) {
        d += "<app_file>input_file_" + std::to_string(i) + ".dat</app_file>\n";
    }
    d += "</app_init_data>\n";
    return d;
}

// Nested records are read in place: their tags are offered to the same
// readers, as the nested records' own readers would.
int read_document(XML_PARSER& p) {
    if (!p.expect_root_tag("app_init_data")) return -1;
    int integer;
    double real;
    bool flag;
    char text[4096];
    int values = 0;
    while (!p.next_item()) {
        if (!p.item_is_tag()) continue;
        if (p.tag_is("/app_init_data")) return values;
        bool read = false;
        for (const FIELD& f : fields) {
            switch (f.kind) {
                case Kind::integer: read = p.read_int_element(f.name, integer); break;
                case Kind::real: read = p.read_double_element(f.name, real); break;
                case Kind::flag: read = p.read_bool_element(f.name, flag); break;
                case Kind::text: read = p.read_text_element(f.name, text, sizeof text); break;
            }
            if (read) break;
        }
        if (read) {
            ++values;
            continue;
        }
        if (p.tag_is("host_info") || p.tag_is("proxy_info") || p.tag_is("global_preferences") ||
            p.tag_is("day_prefs") || strchr(p.item, '/') != nullptr) {
            continue;
        }
        p.skip_element(p.item, false, "bench");
    }
    return -1;
}

void BM_ParseInitDataFromText(benchmark::State& state) {
    const std::string doc = init_data_document();
    {
        TEXT_STREAM stream;
        stream.bind_text(doc.c_str());
        XML_PARSER p(&stream);
        if (read_document(p) <= 0) state.SkipWithError("the document did not parse");
    }
    for (auto _ : state) {
        TEXT_STREAM stream;
        stream.bind_text(doc.c_str());
        XML_PARSER p(&stream);
        benchmark::DoNotOptimize(read_document(p));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ParseInitDataFromText);

void BM_ParseInitDataFromFile(benchmark::State& state) {
    std::string doc = init_data_document();
    for (auto _ : state) {
        FILE* f = fmemopen(&doc[0], doc.size(), "r");
        if (f == nullptr) {
            state.SkipWithError("fmemopen failed");
            break;
        }
        TEXT_STREAM stream;
        stream.bind_file(f);
        XML_PARSER p(&stream);
        benchmark::DoNotOptimize(read_document(p));
        fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ParseInitDataFromFile);

}  // namespace
