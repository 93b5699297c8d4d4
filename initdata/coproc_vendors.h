// The vendor-specific coprocessor records: NVIDIA ("<coproc_cuda>"), AMD/ATI
// ("<coproc_ati>") and Intel ("<coproc_intel_gpu>") GPUs. Each begins with
// a COPROC (its base) and adds the vendor's own properties. At the end of a
// vendor element the reader fills in a missing peak speed (an estimate from
// the other properties) and a missing amount of available RAM.
// Plain records: copyable as data; one thread at a time.
#pragma once

#include "initdata/coproc.h"

struct TEXT_STREAM;
struct XML_PARSER;

struct PCI_LOCATION {
    int bus_id;
    int device_id;
    int domain_id;
};

struct NVIDIA_GPU_INFO : COPROC {
    int cudaVersion;
    int drvVersion;
    // Device properties.
    char name[256];
    double totalGlobalMem;
    double sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    double memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int clockRate;
    double totalConstMem;
    int major;
    int minor;
    double textureAlignment;
    int deviceOverlap;
    int multiProcessorCount;
    // One entry per instance, pci_info_count of them in use.
    PCI_LOCATION pci_infos[MAX_COPROC_INSTANCES];
    int pci_info_count;

    NVIDIA_GPU_INFO() { clear(); }
    // All zero or empty, type "NVIDIA", estimated_delay -1.
    void clear();
    // Reads up to "</coproc_cuda>", then fills in peak_flops and
    // available_ram when they are 0. 0, E_XML_SYNTAX, or the error of the
    // "coproc_opencl" reader.
    int parse(XML_PARSER& xp);
    void write(TEXT_STREAM& out, bool include_request) const;
    // The peak speed estimated from clock rate, multiprocessors and
    // compute capability (5e10 when nothing usable is known).
    double peak_flops_estimate() const;
};

struct ATI_GPU_INFO : COPROC {
    char name[256];
    char CALVersion[50];
    int target;
    int localRAM;  // megabytes
    int uncachedRemoteRAM;
    int cachedRemoteRAM;
    unsigned int engineClock;
    int memoryClock;
    int wavefrontSize;
    int numberOfSIMD;
    bool doublePrecision;
    int pitch_alignment;
    int surface_alignment;
    int maxResource1DWidth;
    int maxResource2DWidth;
    int maxResource2DHeight;
    bool atirt_detected;
    bool amdrt_detected;

    ATI_GPU_INFO() { clear(); }
    // All zero or empty, type "ATI", estimated_delay -1.
    void clear();
    // Reads up to "</coproc_ati>", then fills in peak_flops and
    // available_ram (localRAM MB) when they are 0.
    int parse(XML_PARSER& xp);
    void write(TEXT_STREAM& out, bool include_request) const;
    double peak_flops_estimate() const;
};

struct INTEL_GPU_INFO : COPROC {
    char name[256];
    char version[50];

    INTEL_GPU_INFO() { clear(); }
    // All zero or empty, type "intel_gpu", estimated_delay -1.
    void clear();
    // Reads up to "</coproc_intel_gpu>", then fills in peak_flops and
    // available_ram (OpenCL global_mem_size) when they are 0.
    int parse(XML_PARSER& xp);
    void write(TEXT_STREAM& out, bool include_request) const;
    double peak_flops_estimate() const;
};
