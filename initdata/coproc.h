// COPROC: one kind of coprocessor (GPU or similar device) of the host,
// with the number of its instances, as carried in a "<coproc>" element.
// The vendor records of coproc_vendors.h begin with a COPROC.
// A plain record: copyable as data; one thread at a time.
#pragma once

#include "initdata/opencl_device_info.h"

struct TEXT_STREAM;
struct XML_PARSER;

// Processor type numbers.
constexpr int PROC_TYPE_CPU = 0;
constexpr int PROC_TYPE_NVIDIA_GPU = 1;
constexpr int PROC_TYPE_AMD_GPU = 2;
constexpr int PROC_TYPE_INTEL_GPU = 3;
constexpr int PROC_TYPE_MINER_ASIC = 4;
constexpr int PROC_TYPE_UNKNOWN = -1;

// "CPU", "NVIDIA", "ATI", "intel_gpu", "miner_asic"; "unknown" otherwise.
const char* proc_type_name(int type);
// The type number of a stored type name: "CUDA" and "NVIDIA" give 1,
// "ATI" 2, "intel_gpu" 3, "miner_asic" 4; any other text (also "CPU")
// gives PROC_TYPE_UNKNOWN.
int coproc_type_name_to_num(const char* name);

constexpr int MAX_COPROC_INSTANCES = 64;

struct COPROC {
    char type[256];
    int count;  // number of instances
    bool non_gpu;
    double peak_flops;  // floating-point operations per second
    bool have_cuda;
    bool have_cal;
    bool have_opencl;
    double available_ram;  // bytes
    double req_secs;
    double req_instances;
    double estimated_delay;
    // Per-instance bookkeeping: the device numbers read from
    // "<device_nums>", device_num_count of them in use.
    int device_nums[MAX_COPROC_INSTANCES];
    int device_num_count;
    OPENCL_DEVICE_INFO opencl_prop;  // element "coproc_opencl"

    COPROC() { clear(); }
    // Every field zero or empty (type empty, estimated_delay 0).
    void clear();
    // Reads a "<coproc>" element; the parser stands just after the start
    // tag. Clears type, count, speeds and flags first. 0 at "</coproc>"
    // with a type set; E_XML_SYNTAX for a missing type or end of input.
    int parse(XML_PARSER& xp);
    // Writes the element as "<coproc>"; the request lines only with
    // `include_request`, the OpenCL element only if have_opencl.
    void write(TEXT_STREAM& out, bool include_request) const;
    // "   <req_secs>..." "   <req_instances>..." "   <estimated_delay>...".
    void write_request(TEXT_STREAM& out) const;
    // For the vendor readers: reads the current element if it is one the
    // vendor elements share (count, peak_flops, have_opencl, available_ram,
    // req_secs, req_instances, estimated_delay); true if it did.
    bool parse_common_element(XML_PARSER& xp);
};
