// COPROCS: the host's set of coprocessors as carried in "<coprocs>": up to
// 8 slots of COPROC plus one record per GPU vendor.
// A plain record: copyable as data; one thread at a time.
#pragma once

#include "initdata/coproc.h"
#include "initdata/coproc_vendors.h"

struct TEXT_STREAM;
struct XML_PARSER;

constexpr int MAX_RSC = 8;

struct COPROCS {
    int n_rsc;  // slots in use, 0 to MAX_RSC
    COPROC coprocs[MAX_RSC];
    NVIDIA_GPU_INFO nvidia;
    ATI_GPU_INFO ati;
    INTEL_GPU_INFO intel_gpu;

    COPROCS() { clear(); }
    // n_rsc 0, every slot cleared, the vendor records cleared.
    void clear();
    // Reads a "<coprocs>" element; the parser stands just after the start
    // tag. Each vendor element and "<coproc>" that parses is appended to
    // the slots (devices beyond 8 are read and dropped); a vendor element
    // that fails leaves its record cleared, a failing "<coproc>" is
    // reported on standard error. 0 at "</coprocs>", else E_XML_SYNTAX.
    int parse(XML_PARSER& xp);
    // Writes slots 1 to n_rsc-1 (slot 0 is never written) inside
    // "    <coprocs>" ... "    </coprocs>".
    void write(TEXT_STREAM& out, bool include_request) const;
};
