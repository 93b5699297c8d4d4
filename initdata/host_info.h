// HOST_INFO: the volunteer's computer as the client measured it (processor,
// memory, disk, operating system, benchmarks, VirtualBox version,
// coprocessors and OpenCL CPU platforms), carried in "<host_info>".
// A plain record: copyable as data; one thread at a time.
#pragma once

#include "initdata/coprocs.h"
#include "initdata/opencl_device_info.h"

struct TEXT_STREAM;
struct XML_PARSER;

// One OpenCL CPU platform of the host ("<opencl_cpu_prop>").
struct CPU_OPENCL_PLATFORM {
    char platform_vendor[256];
    OPENCL_DEVICE_INFO opencl_prop;  // element "opencl_cpu_info"

    CPU_OPENCL_PLATFORM() { clear(); }
    void clear();
    // Reads up to "</opencl_cpu_prop>"; the parser stands just after the
    // start tag. 0 if a platform vendor was read; E_XML_SYNTAX for a
    // missing vendor or end of input, or the device reader's error.
    int parse(XML_PARSER& xp);
    void write(TEXT_STREAM& out) const;
};

constexpr int MAX_OPENCL_CPU_PLATFORMS = 4;

struct HOST_INFO {
    int timezone;
    char domain_name[256];
    char ip_addr[256];
    char host_cpid[64];
    int p_ncpus;
    char p_vendor[256];
    char p_model[256];
    char p_features[1024];  // kept in lower case
    double p_fpops;
    double p_iops;
    double p_membw;
    double p_calculated;
    bool p_vm_extensions_disabled;
    double m_nbytes;
    double m_cache;
    double m_swap;
    double d_total;
    double d_free;
    char os_name[256];
    char os_version[256];
    char product_name[256];  // written, never read
    char mac_address[256];   // written, never read
    char virtualbox_version[256];
    COPROCS coprocs;
    int num_opencl_cpu_platforms;  // 0 to MAX_OPENCL_CPU_PLATFORMS
    CPU_OPENCL_PLATFORM opencl_cpu_prop[MAX_OPENCL_CPU_PLATFORMS];

    // Clears the record and the coprocessors.
    HOST_INFO();
    // Every field zero or empty, no OpenCL CPU platforms; the coprocessors
    // are left alone (COPROCS::clear clears them).
    void clear();
    // Reads up to "</host_info>"; the parser stands just after the start
    // tag. With `static_items_only` only the benchmark results, the
    // virtualisation flag and host_cpid are read. Items no reader takes
    // are passed over one by one (an unknown element's children are seen
    // at this level). 0, or E_XML_SYNTAX at end of input.
    int parse(XML_PARSER& xp, bool static_items_only = false);
    // Writes "<host_info>"; the domain name and IP address only with
    // `include_net_info`, the coprocessors only with `include_coprocs`.
    // Always 0.
    int write(TEXT_STREAM& out, bool include_net_info, bool include_coprocs) const;
};
