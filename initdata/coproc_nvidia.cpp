/*
 * Reads and writes the NVIDIA record, including its three-part limits and the bus location of each
 * instance. parse sends each item through the shared reader, then the record's own readers, then
 * the two nested elements. At the end tag it fills in a missing speed from the clock, the
 * multiprocessor count and the compute capability, using OpenCL values where they exist. parse
 * does not reset the record, so clear has to run before a record is used for a new set;
 * COPROCS::parse does this. write leaves out the bus locations when it writes the request values.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "initdata/coproc_vendors.h"
#include "support/error_codes.h"
#include "support/str_util.h"
#include "support/text_stream.h"
#include "support/xml_parser.h"

namespace {

// "512 512 64": the first number always, each further one only if a space
// precedes it; missing ones leave the old values.
void parse_triple(const char* text, int value[3]) {
    // p moves from space to space: for "512 512 64" it reads 512, steps past the first space for
    // the second 512, then past the next for 64. For "512" alone the first search finds no space
    // and value[1] and value[2] stay as they were.
    const char* p = text;
    value[0] = static_cast<int>(strtol(p, nullptr, 10));
    for (int i = 1; i < 3; i++) {
        p = strchr(p, ' ');
        if (!p) return;
        p++;
        value[i] = static_cast<int>(strtol(p, nullptr, 10));
    }
}

// Reads a "<pci_info>" element up to "</pci_info>". End of input leaves
// what was read; the caller's loop then meets the end of input too.
void parse_pci_info(XML_PARSER& xp, PCI_LOCATION& loc) {
    // Elements other than the three numbers are skipped, and a number that is absent keeps the
    // value the caller put in loc.
    while (!xp.next_item()) {
        if (xp.tag_is("/pci_info")) return;
        if (xp.read_int_element("bus_id", loc.bus_id)) continue;
        if (xp.read_int_element("device_id", loc.device_id)) continue;
        if (xp.read_int_element("domain_id", loc.domain_id)) continue;
    }
}

// One result of cores_for; the two numbers are multiplied together in the speed estimate.
struct CORES_ROW {
    int cores_per_mp;
    int flops_per_clock;
};

// Cores per multiprocessor and operations per clock by compute capability.
CORES_ROW cores_for(int major, int minor) {
    switch (major) {
        // Major 0 means that no capability is known. The zeros make a clock-based estimate 0,
        // which peak_flops_estimate turns into its fallback.
        case 0: return {0, 0};
        case 1: return {8, 3};
        // The only generation where the minor number matters: 2.0 gives 32 cores, 2.1 gives 48.
        case 2: return minor == 0 ? CORES_ROW{32, 2} : CORES_ROW{48, 2};
        case 3: return {192, 2};
        default: return {128, 2};
    }
}

}  // namespace

void NVIDIA_GPU_INFO::clear() {
    // Also resets pci_info_count and the COPROC base, so it has to precede the type name and the
    // delay.
    memset(static_cast<void*>(this), 0, sizeof(*this));
    copy_bounded(type, proc_type_name(PROC_TYPE_NVIDIA_GPU), sizeof(type));
    estimated_delay = -1;
}

double NVIDIA_GPU_INFO::peak_flops_estimate() const {
    uint32_t cl_major = opencl_prop.nv_compute_capability_major;
    uint32_t cl_minor = opencl_prop.nv_compute_capability_minor;
    // A nonzero major number from OpenCL takes precedence over the one read from the record's own
    // major element.
    int use_major = cl_major ? static_cast<int>(cl_major) : major;
    int use_minor = cl_minor ? static_cast<int>(cl_minor) : minor;
    CORES_ROW row = cores_for(use_major, use_minor);

    double x;
    if (clockRate) {
        // The factor 1000 turns a clockRate in kHz into Hz. The product starts with a double, so
        // all of it is computed in floating point. A clockRate of 1000000 with 8 multiprocessors
        // and capability 3.0 gives 1e9 * 8 * 192 * 2 = 3.072e12.
        x = static_cast<double>(clockRate) * 1000.0 * multiProcessorCount * row.cores_per_mp *
            row.flops_per_clock;
    } else if (cl_major) {
        // Without clockRate, OpenCL's compute units stand in for the multiprocessors and its clock
        // is in MHz. Capability 6.1 with 20 units gives p = 128 * 2 * 20 = 5120; at 1700 MHz x is
        // 8.704e12.
        uint32_t p = static_cast<uint32_t>(row.cores_per_mp) *
                     static_cast<uint32_t>(row.flops_per_clock) * opencl_prop.max_compute_units;
        x = p * static_cast<double>(opencl_prop.max_clock_frequency) * 1e6;
    } else if (opencl_prop.max_compute_units) {
        // With no OpenCL capability either, each unit counts as 96 operations per clock: 10 units
        // at 1000 MHz give 9.6e11.
        uint32_t p = opencl_prop.max_compute_units * opencl_prop.max_clock_frequency * 96u;
        x = p * 1e6;
    } else {
        x = 5e10;
    }
    // Catches products that came out as 0, for example when multiProcessorCount was never read.
    return x > 0 ? x : 5e10;
}

int NVIDIA_GPU_INFO::parse(XML_PARSER& xp) {
    char buf[256];
    while (!xp.next_item()) {
        if (xp.tag_is("/coproc_cuda")) {
            // Done at the end tag because the clock, the capability and the OpenCL data may come
            // in any order before it. A nonzero value from the input is kept.
            if (!peak_flops) peak_flops = peak_flops_estimate();
            if (!available_ram) available_ram = totalGlobalMem;
            return 0;
        }
        if (parse_common_element(xp)) continue;
        if (xp.read_bool_element("have_cuda", have_cuda)) continue;
        if (xp.read_int_element("cudaVersion", cudaVersion)) continue;
        if (xp.read_int_element("drvVersion", drvVersion)) continue;
        if (xp.read_text_element("name", name, sizeof(name))) continue;
        if (xp.read_double_element("totalGlobalMem", totalGlobalMem)) continue;
        if (xp.read_double_element("sharedMemPerBlock", sharedMemPerBlock)) continue;
        if (xp.read_int_element("regsPerBlock", regsPerBlock)) continue;
        if (xp.read_int_element("warpSize", warpSize)) continue;
        if (xp.read_double_element("memPitch", memPitch)) continue;
        if (xp.read_int_element("maxThreadsPerBlock", maxThreadsPerBlock)) continue;
        // The text goes through buf because the element holds three numbers, which parse_triple
        // separates.
        if (xp.read_text_element("maxThreadsDim", buf, sizeof(buf))) {
            parse_triple(buf, maxThreadsDim);
            continue;
        }
        if (xp.read_text_element("maxGridSize", buf, sizeof(buf))) {
            parse_triple(buf, maxGridSize);
            continue;
        }
        if (xp.read_int_element("clockRate", clockRate)) continue;
        if (xp.read_double_element("totalConstMem", totalConstMem)) continue;
        if (xp.read_int_element("major", major)) continue;
        if (xp.read_int_element("minor", minor)) continue;
        if (xp.read_double_element("textureAlignment", textureAlignment)) continue;
        if (xp.read_int_element("deviceOverlap", deviceOverlap)) continue;
        if (xp.read_int_element("multiProcessorCount", multiProcessorCount)) continue;
        if (xp.tag_is("pci_info")) {
            // Starts at zero so that a number missing from the element is stored as 0 and not as
            // an undefined value.
            PCI_LOCATION loc = {0, 0, 0};
            parse_pci_info(xp, loc);
            // Locations are stored in the order read. Once the array is full, further ones are
            // still parsed, so the parser moves past them, but they are dropped.
            if (pci_info_count < MAX_COPROC_INSTANCES) pci_infos[pci_info_count++] = loc;
            continue;
        }
        if (xp.tag_is("coproc_opencl")) {
            // An OpenCL error is passed up at once, and the defaults of the end tag are then not
            // applied.
            int retval = opencl_prop.parse(xp, "/coproc_opencl");
            if (retval) return retval;
            continue;
        }
    }
    return E_XML_SYNTAX;
}

void NVIDIA_GPU_INFO::write(TEXT_STREAM& out, bool include_request) const {
    out.print(
        "<coproc_cuda>\n"
        "   <count>%d</count>\n"
        "   <name>%s</name>\n"
        "   <available_ram>%f</available_ram>\n"
        "   <have_cuda>%d</have_cuda>\n"
        "   <have_opencl>%d</have_opencl>\n",
        count, name, available_ram, have_cuda ? 1 : 0, have_opencl ? 1 : 0);
    if (include_request) write_request(out);
    out.print(
        "   <peak_flops>%f</peak_flops>\n"
        "   <cudaVersion>%d</cudaVersion>\n"
        "   <drvVersion>%d</drvVersion>\n"
        "   <totalGlobalMem>%f</totalGlobalMem>\n"
        "   <sharedMemPerBlock>%f</sharedMemPerBlock>\n"
        "   <regsPerBlock>%d</regsPerBlock>\n"
        "   <warpSize>%d</warpSize>\n"
        "   <memPitch>%f</memPitch>\n"
        "   <maxThreadsPerBlock>%d</maxThreadsPerBlock>\n"
        "   <maxThreadsDim>%d %d %d</maxThreadsDim>\n"
        "   <maxGridSize>%d %d %d</maxGridSize>\n"
        "   <clockRate>%d</clockRate>\n"
        "   <totalConstMem>%f</totalConstMem>\n"
        "   <major>%d</major>\n"
        "   <minor>%d</minor>\n"
        "   <textureAlignment>%f</textureAlignment>\n"
        "   <deviceOverlap>%d</deviceOverlap>\n"
        "   <multiProcessorCount>%d</multiProcessorCount>\n",
        peak_flops, cudaVersion, drvVersion, totalGlobalMem, sharedMemPerBlock, regsPerBlock,
        warpSize, memPitch, maxThreadsPerBlock, maxThreadsDim[0], maxThreadsDim[1],
        maxThreadsDim[2], maxGridSize[0], maxGridSize[1], maxGridSize[2], clockRate,
        totalConstMem, major, minor, textureAlignment, deviceOverlap, multiProcessorCount);
    if (have_opencl) opencl_prop.write(out, "coproc_opencl", false);
    if (!include_request) {
        // count comes straight from the input and may exceed the array, so the second test keeps
        // the index within pci_infos.
        for (int i = 0; i < count && i < MAX_COPROC_INSTANCES; i++) {
            out.print(
                "<pci_info>\n"
                "   <bus_id>%d</bus_id>\n"
                "   <device_id>%d</device_id>\n"
                "   <domain_id>%d</domain_id>\n"
                "</pci_info>\n",
                pci_infos[i].bus_id, pci_infos[i].device_id, pci_infos[i].domain_id);
        }
    }
    out.print("</coproc_cuda>\n");
}
