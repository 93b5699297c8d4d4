// Reading and writing a realistic init_data.xml: a host with two GPUs and
// an OpenCL CPU platform, preferences with day windows, a proxy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "initdata/app_init_data.h"

namespace {

void fill_device(OPENCL_DEVICE_INFO& d, const char* name) {
    strcpy(d.name, name);
    strcpy(d.vendor, "Device Maker Inc.");
    d.vendor_id = 4318;
    d.available = 1;
    d.single_fp_config = 191;
    d.double_fp_config = 63;
    d.endian_little = 1;
    d.execution_capabilities = 1;
    strcpy(d.extensions, "cl_khr_global_int32_base_atomics cl_khr_fp64 cl_khr_icd cl_khr_gl_sharing");
    d.global_mem_size = 8589934592ULL;
    d.local_mem_size = 49152;
    d.max_clock_frequency = 1710;
    d.max_compute_units = 68;
    strcpy(d.opencl_platform_version, "OpenCL 3.0");
    strcpy(d.opencl_device_version, "OpenCL 3.0");
    strcpy(d.opencl_driver_version, "535.104.05");
}

void fill_record(APP_INIT_DATA& aid) {
    aid.major_version = 8;
    aid.release = 4;
    aid.app_version = 712;
    strcpy(aid.app_name, "vmtask");
    aid.userid = 1234;
    aid.hostid = 7890;
    strcpy(aid.user_name, "Ann Volunteer");
    strcpy(aid.team_name, "Team Science & Friends");
    strcpy(aid.project_dir, "/var/lib/client/projects/project.example.org");
    strcpy(aid.velix_dir, "/var/lib/client");
    strcpy(aid.wu_name, "wu_12345_0");
    strcpy(aid.result_name, "wu_12345_0_r1");
    strcpy(aid.authenticator, "0123abcd4567ef");
    aid.slot = 3;
    aid.shm_key = -1;
    aid.rsc_fpops_est = 1e15;
    aid.rsc_memory_bound = 2147483648.0;
    aid.checkpoint_period = 600;
    aid.project_preferences =
        strdup("<project_preferences>\n<max_jobs>2</max_jobs>\n<color_scheme>Tahiti Sunset</color_scheme>\n"
               "</project_preferences>\n");

    HOST_INFO& h = aid.host_info;
    h.timezone = 3600;
    strcpy(h.host_cpid, "0123456789abcdef0123456789abcdef");
    h.p_ncpus = 8;
    strcpy(h.p_vendor, "GenuineChips");
    strcpy(h.p_model, "Chips Model 9 8-Core Processor [Family 25 Model 33 Stepping 0]");
    strcpy(h.p_features, "fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 "
                         "clflush mmx fxsr sse sse2 ht syscall nx mmxext fxsr_opt pdpe1gb rdtscp lm "
                         "constant_tsc rep_good nopl nonstop_tsc cpuid extd_apicid aperfmperf svm");
    h.p_fpops = 5.2e9;
    h.p_iops = 1.9e10;
    h.m_nbytes = 3.4e10;
    h.d_total = 5e11;
    strcpy(h.os_name, "Linux");
    strcpy(h.os_version, "6.1.0-13-amd64");
    strcpy(h.virtualbox_version, "7.0.12");

    COPROCS& c = h.coprocs;
    NVIDIA_GPU_INFO& n = c.nvidia;
    n.count = 2;
    strcpy(n.name, "Graphics Card 3080");
    n.have_cuda = n.have_opencl = true;
    n.clockRate = 1710000;
    n.multiProcessorCount = 68;
    n.major = 8;
    n.minor = 6;
    n.totalGlobalMem = n.available_ram = 10737418240.0;
    n.peak_flops = 2.9e13;
    fill_device(n.opencl_prop, "Graphics Card 3080");
    n.pci_infos[0] = {1, 0, 0};
    n.pci_infos[1] = {2, 0, 0};
    n.pci_info_count = 2;
    INTEL_GPU_INFO& i = c.intel_gpu;
    i.count = 1;
    strcpy(i.name, "Integrated 630");
    i.have_opencl = true;
    i.peak_flops = 2.1e11;
    i.available_ram = 3.2e9;
    fill_device(i.opencl_prop, "Integrated 630");
    strcpy(c.coprocs[0].type, "CPU");
    c.coprocs[1] = n;
    c.coprocs[2] = i;
    c.n_rsc = 3;
    h.num_opencl_cpu_platforms = 1;
    strcpy(h.opencl_cpu_prop[0].platform_vendor, "Portable Computing Language");
    fill_device(h.opencl_cpu_prop[0].opencl_prop, "cpu-chips-model-9");

    PROXY_INFO& p = aid.proxy_info;
    p.use_http_proxy = true;
    strcpy(p.http_server_name, "proxy.example.org");
    p.http_server_port = 3128;

    GLOBAL_PREFS& g = aid.global_preferences;
    g.mod_time = 1700000000;
    g.max_ncpus_pct = 75;
    g.cpu_usage_limit = 80;
    g.cpu_times.start_hour = 0;
    g.cpu_times.end_hour = 24;
    for (int day = 1; day <= 5; day++) {
        g.cpu_times.days[day] = {true, 18, 8};
        g.net_times.days[day] = {true, 0, 7.5};
    }
    g.cpu_times.days[0] = {true, 0, 24};
    aid.app_files = {"vm_image.vdi", "vbox_job.xml", "input.tar.gz"};
}

// The realistic file, written once.
const std::string& sample_text() {
    static const std::string text = [] {
        APP_INIT_DATA aid;
        fill_record(aid);
        char* buffer = nullptr;
        size_t size = 0;
        FILE* f = open_memstream(&buffer, &size);
        write_init_data_file(f, aid);
        fclose(f);
        std::string result(buffer, size);
        free(buffer);
        return result;
    }();
    return text;
}

void BM_ReadInitData(benchmark::State& state) {
    const std::string& text = sample_text();
    FILE* f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
    for (auto _ : state) {
        rewind(f);
        APP_INIT_DATA aid;
        int retval = parse_init_data_file(f, aid);
        benchmark::DoNotOptimize(retval);
        if (retval) state.SkipWithError("parse failed");
    }
    fclose(f);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadInitData);

void BM_WriteInitData(benchmark::State& state) {
    APP_INIT_DATA aid;
    fill_record(aid);
    FILE* f = tmpfile();
    for (auto _ : state) {
        rewind(f);
        write_init_data_file(f, aid);
        fflush(f);
    }
    fclose(f);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(sample_text().size()));
}
BENCHMARK(BM_WriteInitData);

}  // namespace
