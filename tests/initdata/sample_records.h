// A fully populated init data record for round-trip tests, and the
// field-by-field comparison of what the file format carries.
#pragma once

#include <cstring>

#include <gtest/gtest.h>

#include "initdata/app_init_data.h"

// The macro uses the names written and read literally, so it works only in functions whose
// parameters are called that. The field's own text is added to a failure message. Numbers are
// compared exactly, doubles included, so sample values must survive the text form without
// rounding.
#define EXPECT_SAME(field) EXPECT_EQ(written.field, read.field) << #field
// Texts need their own macro because EXPECT_EQ on two char arrays would compare their addresses,
// which differ between two records.
#define EXPECT_SAME_TEXT(field) EXPECT_STREQ(written.field, read.field) << #field

// The seed shifts most of the numbers, so data read into the wrong device shows up: vendor_id is
// 4099 for seed 1 and 4100 for seed 2. The flags, the vendor, the extensions and the version texts
// are the same for each device, so only the name and the numbers tell devices apart.
inline void fill_sample(OPENCL_DEVICE_INFO& d, const char* name, uint32_t seed) {
    strcpy(d.name, name);
    strcpy(d.vendor, "Device Maker Inc.");
    d.vendor_id = 4098 + seed;
    d.available = 1;
    d.half_fp_config = 1 + seed;
    d.single_fp_config = 190 + seed;
    d.double_fp_config = 63 + seed;
    d.endian_little = 1;
    d.execution_capabilities = 3 + seed;
    strcpy(d.extensions, "cl_khr_fp64 cl_khr_global_int32_base_atomics");
    // Seed 1 gives 4294967296 * 2 + 17 = 8589934609. The value needs more than 32 bits, and cut
    // down to 32 bits it would be just 17; the odd ending also exposes a writer that rounds to
    // fewer digits.
    d.global_mem_size = 4294967296ULL * (seed + 1) + 17;
    d.local_mem_size = 65536 + seed;
    d.max_clock_frequency = 1500 + seed;
    d.max_compute_units = 16 + seed;
    d.nv_compute_capability_major = 5 + seed;
    d.nv_compute_capability_minor = 2 + seed;
    d.amd_simd_per_compute_unit = 4 + seed;
    d.amd_simd_width = 16 + seed;
    d.amd_simd_instruction_width = 5 + seed;
    strcpy(d.opencl_platform_version, "OpenCL 3.0 platform");
    strcpy(d.opencl_device_version, "OpenCL 3.0 device");
    strcpy(d.opencl_driver_version, "535.104");
}

// Covers each field that the matching fill_sample sets. A field added to one of the two functions
// belongs in the other as well, or the round trip does not test it.
inline void expect_same(const OPENCL_DEVICE_INFO& written, const OPENCL_DEVICE_INFO& read) {
    EXPECT_SAME_TEXT(name);
    EXPECT_SAME_TEXT(vendor);
    EXPECT_SAME(vendor_id);
    EXPECT_SAME(available);
    EXPECT_SAME(half_fp_config);
    EXPECT_SAME(single_fp_config);
    EXPECT_SAME(double_fp_config);
    EXPECT_SAME(endian_little);
    EXPECT_SAME(execution_capabilities);
    EXPECT_SAME_TEXT(extensions);
    EXPECT_SAME(global_mem_size);
    EXPECT_SAME(local_mem_size);
    EXPECT_SAME(max_clock_frequency);
    EXPECT_SAME(max_compute_units);
    EXPECT_SAME(nv_compute_capability_major);
    EXPECT_SAME(nv_compute_capability_minor);
    EXPECT_SAME(amd_simd_per_compute_unit);
    EXPECT_SAME(amd_simd_width);
    EXPECT_SAME(amd_simd_instruction_width);
    EXPECT_SAME_TEXT(opencl_platform_version);
    EXPECT_SAME_TEXT(opencl_device_version);
    EXPECT_SAME_TEXT(opencl_driver_version);
}

// The COPROC fields every vendor element carries.
inline void expect_same_common(const COPROC& written, const COPROC& read) {
    EXPECT_SAME_TEXT(type);
    EXPECT_SAME(count);
    EXPECT_SAME(peak_flops);
    EXPECT_SAME(have_opencl);
    EXPECT_SAME(available_ram);
    // OpenCL data is compared only for devices that claim to have it. The flag itself was compared
    // just above, so a device that lost it in the text is still reported.
    if (written.have_opencl) expect_same(written.opencl_prop, read.opencl_prop);
}

// Slot 0 holds a CPU placeholder (never written); then one of each vendor
// and a plain device with OpenCL data.
inline void fill_sample(COPROCS& c) {
    c.clear();
    NVIDIA_GPU_INFO& n = c.nvidia;
    // Must equal pci_info_count and the number of pci_infos entries filled below, because the
    // comparison checks the count written against the pci_info_count read.
    n.count = 2;
    strcpy(n.name, "Graphics Card 3080");
    n.available_ram = 10737418240.0;
    n.have_cuda = true;
    n.have_opencl = true;
    n.peak_flops = 29770000000000.0;
    n.cudaVersion = 12020;
    n.drvVersion = 53510;
    n.totalGlobalMem = 10737418240.0;
    n.sharedMemPerBlock = 49152;
    n.regsPerBlock = 65536;
    n.warpSize = 32;
    n.memPitch = 2147483647;
    n.maxThreadsPerBlock = 1024;
    // The three entries differ, as do those of maxGridSize, so swapped or repeated indexes fail
    // the comparison.
    n.maxThreadsDim[0] = 1024;
    n.maxThreadsDim[1] = 1023;
    n.maxThreadsDim[2] = 64;
    n.maxGridSize[0] = 2147483647;
    n.maxGridSize[1] = 65535;
    n.maxGridSize[2] = 65534;
    n.clockRate = 1710000;
    n.totalConstMem = 65536;
    n.major = 8;
    n.minor = 6;
    n.textureAlignment = 512;
    n.deviceOverlap = 1;
    n.multiProcessorCount = 68;
    n.pci_infos[0] = {1, 0, 0};
    // Three different numbers in one entry reveal a mix-up of bus, device and domain, which the
    // two zeros in the first entry could hide.
    n.pci_infos[1] = {2, 3, 4};
    n.pci_info_count = 2;
    // Seeds 1 to 4 go to the devices of this set; the CPU platforms in HOST_INFO take 5 and 6.
    // Keep them distinct when adding a device.
    fill_sample(n.opencl_prop, "cuda device", 1);

    ATI_GPU_INFO& a = c.ati;
    a.count = 1;
    strcpy(a.name, "Radeon-like 7900");
    a.available_ram = 8589934592.0;
    a.have_cal = true;
    a.have_opencl = true;
    a.peak_flops = 5440000000000.0;
    strcpy(a.CALVersion, "1.4.1848");
    a.target = 20;
    a.localRAM = 8192;
    // Neighbouring fields differ by one, here and in the maxResource sizes below, so a value
    // stored in the field next to its own is noticed.
    a.uncachedRemoteRAM = 2047;
    a.cachedRemoteRAM = 2046;
    // Above 2147483647, the largest signed 32-bit number, so reading it as a signed int would not
    // give the same value back.
    a.engineClock = 3000000000u;
    a.memoryClock = 1250;
    a.wavefrontSize = 64;
    a.numberOfSIMD = 20;
    a.doublePrecision = true;
    a.pitch_alignment = 256;
    a.surface_alignment = 4096;
    a.maxResource1DWidth = 16384;
    a.maxResource2DWidth = 16383;
    a.maxResource2DHeight = 16382;
    a.atirt_detected = true;
    a.amdrt_detected = true;
    fill_sample(a.opencl_prop, "ati device", 2);

    INTEL_GPU_INFO& i = c.intel_gpu;
    i.count = 1;
    strcpy(i.name, "Integrated 630");
    i.available_ram = 3221225472.0;
    i.have_opencl = true;
    i.peak_flops = 211200000000.0;
    strcpy(i.version, "OpenCL 2.1 NEO");
    fill_sample(i.opencl_prop, "intel device", 3);

    strcpy(c.coprocs[0].type, "CPU");
    // Assigning a vendor record to a slot copies only its COPROC part; fields such as cudaVersion
    // stay in c.nvidia alone. The copies do not follow later changes, so these three lines must
    // come after the vendor records are complete.
    c.coprocs[1] = n;
    c.coprocs[2] = a;
    c.coprocs[3] = i;
    // This device has no vendor record behind it, so its slot is filled in place through a
    // reference.
    COPROC& asic = c.coprocs[4];
    strcpy(asic.type, "miner_asic");
    asic.count = 3;
    asic.have_opencl = true;
    fill_sample(asic.opencl_prop, "asic device", 4);
    // Counts the CPU placeholder too: slots 0 to 4 are in use, of which four reach the text.
    c.n_rsc = 5;
}

inline void expect_same(const NVIDIA_GPU_INFO& written, const NVIDIA_GPU_INFO& read) {
    // The vendor record is passed as its COPROC base, which takes care of the type, count, speed,
    // memory and OpenCL data. Only what the vendor adds is compared below, along with the name,
    // which the common helper leaves out.
    expect_same_common(written, read);
    EXPECT_SAME(have_cuda);
    EXPECT_SAME_TEXT(name);
    EXPECT_SAME(cudaVersion);
    EXPECT_SAME(drvVersion);
    EXPECT_SAME(totalGlobalMem);
    EXPECT_SAME(sharedMemPerBlock);
    EXPECT_SAME(regsPerBlock);
    EXPECT_SAME(warpSize);
    EXPECT_SAME(memPitch);
    EXPECT_SAME(maxThreadsPerBlock);
    for (int k = 0; k < 3; k++) {
        // A failure message shows the index as the letter k, not its value; the distinct sample
        // numbers tell which entry it was.
        EXPECT_SAME(maxThreadsDim[k]);
        EXPECT_SAME(maxGridSize[k]);
    }
    EXPECT_SAME(clockRate);
    EXPECT_SAME(totalConstMem);
    EXPECT_SAME(major);
    EXPECT_SAME(minor);
    EXPECT_SAME(textureAlignment);
    EXPECT_SAME(deviceOverlap);
    EXPECT_SAME(multiProcessorCount);
    // Keeps the loop below from comparing entries that were not read. ASSERT_EQ returns from this
    // function only, so the caller carries on with its next comparison.
    ASSERT_EQ(written.count, read.pci_info_count);
    for (int k = 0; k < written.count; k++) {
        EXPECT_SAME(pci_infos[k].bus_id);
        EXPECT_SAME(pci_infos[k].device_id);
        EXPECT_SAME(pci_infos[k].domain_id);
    }
}

inline void expect_same(const ATI_GPU_INFO& written, const ATI_GPU_INFO& read) {
    expect_same_common(written, read);
    // have_cal is compared here because the common helper checks only have_opencl; the CAL data
    // belongs to this vendor alone.
    EXPECT_SAME(have_cal);
    EXPECT_SAME_TEXT(name);
    EXPECT_SAME_TEXT(CALVersion);
    EXPECT_SAME(target);
    EXPECT_SAME(localRAM);
    EXPECT_SAME(uncachedRemoteRAM);
    EXPECT_SAME(cachedRemoteRAM);
    EXPECT_SAME(engineClock);
    EXPECT_SAME(memoryClock);
    EXPECT_SAME(wavefrontSize);
    EXPECT_SAME(numberOfSIMD);
    EXPECT_SAME(doublePrecision);
    EXPECT_SAME(pitch_alignment);
    EXPECT_SAME(surface_alignment);
    EXPECT_SAME(maxResource1DWidth);
    EXPECT_SAME(maxResource2DWidth);
    EXPECT_SAME(maxResource2DHeight);
    EXPECT_SAME(atirt_detected);
    EXPECT_SAME(amdrt_detected);
}

inline void expect_same(const INTEL_GPU_INFO& written, const INTEL_GPU_INFO& read) {
    expect_same_common(written, read);
    // Apart from the shared COPROC part, name and version are all that the sample sets for this
    // vendor.
    EXPECT_SAME_TEXT(name);
    EXPECT_SAME_TEXT(version);
}

// Slot 0 is not written, so the set read back holds the written slots 1
// to 4 in its slots 0 to 3.
inline void expect_same(const COPROCS& written, const COPROCS& read) {
    // With the sample set this is 5 - 1 = 4. Stopping on a mismatch matters, since the loop would
    // otherwise compare slots that the reader did not fill.
    ASSERT_EQ(written.n_rsc - 1, read.n_rsc);
    for (int k = 1; k < written.n_rsc; k++) {
        SCOPED_TRACE(k);
        // The index shifts by one: the miner_asic device written from slot 4 is expected in slot 3
        // of the set read back.
        EXPECT_STREQ(written.coprocs[k].type, read.coprocs[k - 1].type);
        EXPECT_EQ(written.coprocs[k].count, read.coprocs[k - 1].count);
    }
    // A plain device's OpenCL element is written but not read.
    EXPECT_STREQ("", read.coprocs[3].opencl_prop.name);
    // The loop saw only type and count. The full vendor data is compared through these three
    // members, as the slots hold just the common part.
    expect_same(written.nvidia, read.nvidia);
    expect_same(written.ati, read.ati);
    expect_same(written.intel_gpu, read.intel_gpu);
}

// Texts that are entity-encoded by the writer hold "<" and "&".
inline void fill_sample(HOST_INFO& h) {
    h.clear();
    h.timezone = 3600;
    strcpy(h.domain_name, "volunteer.example.org");
    strcpy(h.ip_addr, "192.0.2.17");
    strcpy(h.host_cpid, "0123456789abcdef0123456789abcdef");
    h.p_ncpus = 8;
    strcpy(h.p_vendor, "Chips <&> Co");
    strcpy(h.p_model, "Model 9 & friends");
    strcpy(h.p_features, "fpu sse2 vmx <avx>");
    // Fractions such as .5 and .25 are exact in binary, so the exact comparison holds as long as
    // the text keeps enough digits. A value like 0.1 would depend on how it is rounded.
    h.p_fpops = 4123456789.5;
    h.p_iops = 12345678901.25;
    h.p_membw = 1000000000;
    h.p_calculated = 1700000000.5;
    h.p_vm_extensions_disabled = true;
    h.m_nbytes = 17179869184.0;
    h.m_cache = 8388608;
    h.m_swap = 2147483648.0;
    h.d_total = 512110190592.0;
    h.d_free = 256055095296.0;
    strcpy(h.os_name, "Linux <distro>");
    strcpy(h.os_version, "6.1 & more");
    // Must not be empty, and neither must mac_address: the comparison expects both to read back as
    // empty, which proves something only if a text was there to be skipped.
    strcpy(h.product_name, "Desk & Tower");
    strcpy(h.mac_address, "00:11:22:33:44:55");
    strcpy(h.virtualbox_version, "7.0.12 <r159484>");
    fill_sample(h.coprocs);
    // Has to match the number of opencl_cpu_prop entries filled below, as the comparison loops up
    // to this count.
    h.num_opencl_cpu_platforms = 2;
    strcpy(h.opencl_cpu_prop[0].platform_vendor, "CPU Platform One");
    fill_sample(h.opencl_cpu_prop[0].opencl_prop, "cpu device one", 5);
    strcpy(h.opencl_cpu_prop[1].platform_vendor, "CPU Platform Two");
    fill_sample(h.opencl_cpu_prop[1].opencl_prop, "cpu device two", 6);
}

// product_name and mac_address are written but not read.
inline void expect_same(const HOST_INFO& written, const HOST_INFO& read) {
    EXPECT_SAME(timezone);
    EXPECT_SAME_TEXT(domain_name);
    EXPECT_SAME_TEXT(ip_addr);
    EXPECT_SAME_TEXT(host_cpid);
    EXPECT_SAME(p_ncpus);
    EXPECT_SAME_TEXT(p_vendor);
    EXPECT_SAME_TEXT(p_model);
    EXPECT_SAME_TEXT(p_features);
    EXPECT_SAME(p_fpops);
    EXPECT_SAME(p_iops);
    EXPECT_SAME(p_membw);
    EXPECT_SAME(p_calculated);
    EXPECT_SAME(p_vm_extensions_disabled);
    EXPECT_SAME(m_nbytes);
    EXPECT_SAME(m_cache);
    EXPECT_SAME(m_swap);
    EXPECT_SAME(d_total);
    EXPECT_SAME(d_free);
    EXPECT_SAME_TEXT(os_name);
    EXPECT_SAME_TEXT(os_version);
    // The sample holds "Desk & Tower" here, so an empty result shows that the reader passed over
    // the element. If the reader starts to store it, this line has to become an ordinary
    // comparison.
    EXPECT_STREQ("", read.product_name);
    EXPECT_STREQ("", read.mac_address);
    EXPECT_SAME_TEXT(virtualbox_version);
    expect_same(written.coprocs, read.coprocs);
    // Guards the loop below in the same way as the slot count check for COPROCS.
    ASSERT_EQ(written.num_opencl_cpu_platforms, read.num_opencl_cpu_platforms);
    for (int k = 0; k < written.num_opencl_cpu_platforms; k++) {
        EXPECT_SAME_TEXT(opencl_cpu_prop[k].platform_vendor);
        expect_same(written.opencl_cpu_prop[k].opencl_prop, read.opencl_cpu_prop[k].opencl_prop);
    }
}

inline void fill_sample(PROXY_INFO& p) {
    p.clear();
    // Set by hand to agree with what parse will derive. Both server names are filled below, so the
    // record read back has present true as well; a sample without them would need false here.
    p.present = true;
    p.use_http_proxy = true;
    p.use_http_auth = true;
    strcpy(p.http_server_name, "proxy.example.org");
    p.http_server_port = 3128;
    // The user names and passwords contain characters that the writer encodes, and each text
    // differs from the others, so both a missed decoding and a swap of the http and socks fields
    // are noticed.
    strcpy(p.http_user_name, "web & <user>");
    strcpy(p.http_user_passwd, "p&ss<word");
    p.use_socks_proxy = true;
    strcpy(p.socks_server_name, "socks.example.org");
    p.socks_server_port = 1080;
    strcpy(p.socks5_user_name, "sock & user");
    strcpy(p.socks5_user_passwd, "s<cret");
    strcpy(p.no_proxy, "localhost,.example.org");
}

inline void expect_same(const PROXY_INFO& written, const PROXY_INFO& read) {
    EXPECT_SAME(present);
    EXPECT_SAME(use_http_proxy);
    EXPECT_SAME(use_http_auth);
    EXPECT_SAME_TEXT(http_server_name);
    EXPECT_SAME(http_server_port);
    EXPECT_SAME_TEXT(http_user_name);
    EXPECT_SAME_TEXT(http_user_passwd);
    EXPECT_SAME(use_socks_proxy);
    EXPECT_SAME_TEXT(socks_server_name);
    EXPECT_SAME(socks_server_port);
    EXPECT_SAME_TEXT(socks5_user_name);
    EXPECT_SAME_TEXT(socks5_user_passwd);
    EXPECT_SAME_TEXT(no_proxy);
}

// Every flag is the opposite of its initial value; the day windows use
// two decimals, as the writer keeps.
inline void fill_sample(GLOBAL_PREFS& g) {
    // Fields not set below keep their initial values, so the comparison still has a defined value
    // on both sides for them, for example the days without a window.
    g.initialise();
    g.mod_time = 1600000000.5;
    g.battery_charge_min_pct = 80;
    g.battery_max_temperature = 45.5;
    g.confirm_before_connecting = false;
    g.cpu_scheduling_period_minutes = 30;
    g.cpu_times.start_hour = 1.5;
    g.cpu_times.end_hour = 23.25;
    g.cpu_times.days[1] = {true, 8.25, 17.5};
    // The start, 22, is later than the end, 6. Such a pair has to come back unchanged, neither
    // reordered nor dropped.
    g.cpu_times.days[3] = {true, 22, 6};
    g.cpu_usage_limit = 75;
    g.daily_xfer_limit_mb = 500;
    g.daily_xfer_period_days = 7;
    g.disk_interval = 120;
    g.disk_max_used_gb = 20;
    g.disk_max_used_pct = 50;
    g.disk_min_free_gb = 2.5;
    g.dont_verify_images = true;
    g.hangup_if_dialed = true;
    g.idle_time_to_run = 5;
    g.leave_apps_in_memory = true;
    g.max_bytes_sec_down = 100000;
    g.max_bytes_sec_up = 50000;
    g.max_cpus = 6;
    g.max_ncpus_pct = 87.5;
    g.net_times.start_hour = 2;
    g.net_times.end_hour = 4;
    // Day 3 has a window in cpu_times too, but with other hours, so mixing up the two weeks is
    // caught even on a day they share.
    g.net_times.days[3] = {true, 0.5, 5.75};
    g.net_times.days[6] = {true, 12, 13};
    g.network_wifi_only = false;
    g.ram_max_used_busy_frac = 0.25;
    g.ram_max_used_idle_frac = 0.75;
    g.run_gpu_if_user_active = true;
    g.run_if_user_active = false;
    g.run_on_batteries = true;
    g.suspend_cpu_usage = 50;
    g.suspend_if_no_recent_input = 15;
    g.vm_max_used_frac = 0.5;
    g.work_buf_additional_days = 1.5;
    g.work_buf_min_days = 0.25;
    strcpy(g.source_project, "http://project.example.org/");
}

inline void expect_same(const WEEK_WINDOWS& written, const WEEK_WINDOWS& read) {
    EXPECT_SAME(start_hour);
    EXPECT_SAME(end_hour);
    for (int day = 0; day < 7; day++) {
        SCOPED_TRACE(day);
        // Days without a window are compared as well. In the cpu_times sample only days 1 and 3
        // are set, so the other five must read back as not present and with unchanged hours.
        EXPECT_SAME(days[day].present);
        EXPECT_SAME(days[day].start_hour);
        EXPECT_SAME(days[day].end_hour);
    }
}

// source_scheduler and host_specific are read but not written;
// override_file_present is written but not read.
inline void expect_same(const GLOBAL_PREFS& written, const GLOBAL_PREFS& read) {
    EXPECT_SAME(mod_time);
    EXPECT_SAME(battery_charge_min_pct);
    EXPECT_SAME(battery_max_temperature);
    EXPECT_SAME(confirm_before_connecting);
    EXPECT_SAME(cpu_scheduling_period_minutes);
    expect_same(written.cpu_times, read.cpu_times);
    EXPECT_SAME(cpu_usage_limit);
    EXPECT_SAME(daily_xfer_limit_mb);
    EXPECT_SAME(daily_xfer_period_days);
    EXPECT_SAME(disk_interval);
    EXPECT_SAME(disk_max_used_gb);
    EXPECT_SAME(disk_max_used_pct);
    EXPECT_SAME(disk_min_free_gb);
    EXPECT_SAME(dont_verify_images);
    EXPECT_SAME(hangup_if_dialed);
    EXPECT_SAME(idle_time_to_run);
    EXPECT_SAME(leave_apps_in_memory);
    EXPECT_SAME(max_bytes_sec_down);
    EXPECT_SAME(max_bytes_sec_up);
    EXPECT_SAME(max_cpus);
    EXPECT_SAME(max_ncpus_pct);
    expect_same(written.net_times, read.net_times);
    EXPECT_SAME(network_wifi_only);
    // EXPECT_DOUBLE_EQ accepts a difference of up to four units in the last place. The three
    // memory fractions are the only fields here given that tolerance; the other numbers must match
    // exactly.
    EXPECT_DOUBLE_EQ(written.ram_max_used_busy_frac, read.ram_max_used_busy_frac);
    EXPECT_DOUBLE_EQ(written.ram_max_used_idle_frac, read.ram_max_used_idle_frac);
    EXPECT_SAME(run_gpu_if_user_active);
    EXPECT_SAME(run_if_user_active);
    EXPECT_SAME(run_on_batteries);
    EXPECT_SAME(suspend_cpu_usage);
    EXPECT_SAME(suspend_if_no_recent_input);
    EXPECT_DOUBLE_EQ(written.vm_max_used_frac, read.vm_max_used_frac);
    EXPECT_SAME(work_buf_additional_days);
    EXPECT_SAME(work_buf_min_days);
    EXPECT_SAME_TEXT(source_project);
}

// project_preferences is left null: its text changes on a round trip.
inline void fill_sample(APP_INIT_DATA& a) {
    // Unlike the overloads for the parts, this one does not reset the record first. Whatever it
    // leaves unset, project_preferences included, keeps the value the caller's record had.
    a.major_version = 8;
    a.minor_version = 0;
    a.release = 4;
    a.app_version = 712;
    strcpy(a.app_name, "vmtask");
    strcpy(a.symstore, "http://symbols.example.org/");
    strcpy(a.acct_mgr_url, "http://manager.example.org/");
    a.userid = 1234;
    a.teamid = 56;
    a.hostid = 7890;
    strcpy(a.user_name, "Ann <the> Volunteer & co");
    strcpy(a.team_name, "Team <&> Science");
    strcpy(a.project_dir, "/var/lib/client/projects/project.example.org");
    strcpy(a.velix_dir, "/var/lib/client");
    strcpy(a.wu_name, "wu_12345_0");
    strcpy(a.result_name, "wu_12345_0_r1");
    strcpy(a.authenticator, "0123abcd4567ef");
    a.slot = 3;
    a.client_pid = 4321;
    a.user_total_credit = 123456.5;
    a.user_expavg_credit = 99.25;
    a.host_total_credit = 5432.125;
    a.host_expavg_credit = 12.5;
    a.resource_share_fraction = 0.375;
    // Each part is reset by its own overload before it is filled, so earlier content of these
    // three members does not survive.
    fill_sample(a.host_info);
    fill_sample(a.proxy_info);
    fill_sample(a.global_preferences);
    a.starting_elapsed_time = 3600.5;
    a.using_sandbox = true;
    a.vm_extensions_disabled = true;
    a.rsc_fpops_est = 1e15;
    // Beyond 2^53, or 9007199254740992, a double cannot hold every whole number, but it holds 1e16
    // exactly, so the exact comparison still works.
    a.rsc_fpops_bound = 1e16;
    a.rsc_memory_bound = 2147483648.0;
    a.rsc_disk_bound = 10737418240.0;
    a.computation_deadline = 1700000000.25;
    a.fraction_done_start = 0.25;
    a.fraction_done_end = 0.75;
    strcpy(a.gpu_type, "NVIDIA");
    // Differs from the default of -1 and from the OpenCL index below, so a lost value and a
    // swapped one are both noticed.
    a.gpu_device_num = 1;
    a.gpu_opencl_dev_index = 2;
    a.gpu_usage = 0.5;
    a.ncpus = 2;
    a.vbox_window = true;
    // The test for clear expects exactly these two entries to remain; changing their number means
    // changing that test.
    a.app_files = {"vm_image.vdi", "vbox_job.xml"};
    a.checkpoint_period = 600;
    // A negative key checks that the sign survives; the default is 0, so a skipped element would
    // show too.
    a.shm_key = -1;
    a.wu_cpu_time = 1234.5;
}

// app_files are written but never read.
inline void expect_same(const APP_INIT_DATA& written, const APP_INIT_DATA& read) {
    // project_preferences is not compared in this function. A test that sets it has to check the
    // text on its own.
    EXPECT_SAME(major_version);
    EXPECT_SAME(minor_version);
    EXPECT_SAME(release);
    EXPECT_SAME(app_version);
    EXPECT_SAME_TEXT(app_name);
    EXPECT_SAME_TEXT(symstore);
    EXPECT_SAME_TEXT(acct_mgr_url);
    EXPECT_SAME(userid);
    EXPECT_SAME(teamid);
    EXPECT_SAME(hostid);
    EXPECT_SAME_TEXT(user_name);
    EXPECT_SAME_TEXT(team_name);
    EXPECT_SAME_TEXT(project_dir);
    EXPECT_SAME_TEXT(velix_dir);
    EXPECT_SAME_TEXT(wu_name);
    EXPECT_SAME_TEXT(result_name);
    EXPECT_SAME_TEXT(authenticator);
    EXPECT_SAME(slot);
    EXPECT_SAME(client_pid);
    EXPECT_SAME(user_total_credit);
    EXPECT_SAME(user_expavg_credit);
    EXPECT_SAME(host_total_credit);
    EXPECT_SAME(host_expavg_credit);
    EXPECT_SAME(resource_share_fraction);
    expect_same(written.host_info, read.host_info);
    expect_same(written.proxy_info, read.proxy_info);
    expect_same(written.global_preferences, read.global_preferences);
    EXPECT_SAME(starting_elapsed_time);
    EXPECT_SAME(using_sandbox);
    EXPECT_SAME(vm_extensions_disabled);
    EXPECT_SAME(rsc_fpops_est);
    EXPECT_SAME(rsc_fpops_bound);
    EXPECT_SAME(rsc_memory_bound);
    EXPECT_SAME(rsc_disk_bound);
    EXPECT_SAME(computation_deadline);
    EXPECT_SAME(fraction_done_start);
    EXPECT_SAME(fraction_done_end);
    EXPECT_SAME_TEXT(gpu_type);
    EXPECT_SAME(gpu_device_num);
    EXPECT_SAME(gpu_opencl_dev_index);
    EXPECT_SAME(gpu_usage);
    EXPECT_SAME(ncpus);
    EXPECT_SAME(vbox_window);
    // Holds only if the record being read into started with an empty list, because clear does not
    // empty it.
    EXPECT_TRUE(read.app_files.empty());
    EXPECT_SAME(checkpoint_period);
    EXPECT_SAME(shm_key);
    EXPECT_SAME(wu_cpu_time);
}
