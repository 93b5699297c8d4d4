// OPENCL_DEVICE_INFO: the OpenCL properties of one device, as the client
// measured them. It is nested in every coprocessor record ("coproc_opencl")
// and in each OpenCL CPU platform of the host ("opencl_cpu_info").
// A plain record: copyable as data; one thread at a time.
#pragma once

#include <cstdint>

struct TEXT_STREAM;
struct XML_PARSER;

struct OPENCL_DEVICE_INFO {
    void* device_id;  // the client's device handle; never serialised
    char name[256];
    char vendor[256];
    uint32_t vendor_id;  // read as an unsigned 64-bit element, low 32 bits kept
    int available;       // written as 0 or 1
    uint64_t half_fp_config;
    uint64_t single_fp_config;
    uint64_t double_fp_config;
    int endian_little;   // written as 0 or 1
    uint64_t execution_capabilities;
    char extensions[1024];
    uint64_t global_mem_size;
    uint64_t local_mem_size;
    uint32_t max_clock_frequency;  // MHz
    uint32_t max_compute_units;
    uint32_t nv_compute_capability_major;
    uint32_t nv_compute_capability_minor;
    uint32_t amd_simd_per_compute_unit;
    uint32_t amd_simd_width;
    uint32_t amd_simd_instruction_width;
    char opencl_platform_version[64];
    char opencl_device_version[64];
    char opencl_driver_version[32];
    int device_num;
    double peak_flops;
    double opencl_available_ram;
    int opencl_device_index;
    bool warn_bad_cuda;

    OPENCL_DEVICE_INFO() { clear(); }
    // Every field zero or empty.
    void clear();
    // Reads elements from the parser (positioned just after the start tag)
    // up to `end_tag` ("/coproc_opencl" or "/opencl_cpu_info"). Unknown
    // items are passed over. 0, or E_XML_SYNTAX at end of input.
    int parse(XML_PARSER& xp, const char* end_tag);
    // Writes the element `tag`; the scheduling fields (device_num,
    // peak_flops, opencl_available_ram, opencl_device_index, warn_bad_cuda)
    // only with `include_scheduling`. Texts are written as stored.
    void write(TEXT_STREAM& out, const char* tag, bool include_scheduling) const;
};
