/*
 * Reads and writes the Intel GPU record, whose speed and memory defaults both come from the nested
 * OpenCL description. clear gives the record its type name, parse collects the shared and own
 * fields, and the end tag triggers the defaults. The OpenCL element must therefore be read before
 * the end tag to have an effect on them.
 */
#include <cstdint>
#include <cstring>

#include "initdata/coproc_vendors.h"
#include "support/error_codes.h"
#include "support/str_util.h"
#include "support/text_stream.h"
#include "support/xml_parser.h"

namespace {

constexpr double FALLBACK_PEAK_FLOPS = 4.5e10;

}  // namespace

void INTEL_GPU_INFO::clear() {
    // Must come first, because it also zeroes the type and delay in the COPROC base that the next
    // lines set.
    memset(static_cast<void*>(this), 0, sizeof(*this));
    copy_bounded(type, proc_type_name(PROC_TYPE_INTEL_GPU), sizeof(type));
    estimated_delay = -1;
}

double INTEL_GPU_INFO::peak_flops_estimate() const {
    if (!opencl_prop.max_compute_units) return FALLBACK_PEAK_FLOPS;
    // Each compute unit counts as 8 operations per clock, with the clock in MHz: 24 units at 1000
    // MHz give p = 192000 and x = 1.92e11. A clock of 0 gives 0 and so the fallback.
    uint32_t p = opencl_prop.max_compute_units * opencl_prop.max_clock_frequency * 8u;
    double x = p * 1e6;
    return x > 0 ? x : FALLBACK_PEAK_FLOPS;
}

int INTEL_GPU_INFO::parse(XML_PARSER& xp) {
    while (!xp.next_item()) {
        if (xp.tag_is("/coproc_intel_gpu")) {
            // Zero means not given, so values read from the element are kept.
            if (!peak_flops) peak_flops = peak_flops_estimate();
            if (!available_ram) available_ram = static_cast<double>(opencl_prop.global_mem_size);
            return 0;
        }
        if (parse_common_element(xp)) continue;
        if (xp.read_text_element("name", name, sizeof(name))) continue;
        if (xp.read_text_element("version", version, sizeof(version))) continue;
        if (xp.tag_is("coproc_opencl")) {
            int retval = opencl_prop.parse(xp, "/coproc_opencl");
            if (retval) return retval;
            continue;
        }
    }
    return E_XML_SYNTAX;
}

void INTEL_GPU_INFO::write(TEXT_STREAM& out, bool include_request) const {
    out.print(
        "<coproc_intel_gpu>\n"
        "   <count>%d</count>\n"
        "   <name>%s</name>\n"
        "   <available_ram>%f</available_ram>\n"
        "   <have_opencl>%d</have_opencl>\n",
        count, name, available_ram, have_opencl ? 1 : 0);
    if (include_request) write_request(out);
    out.print(
        "   <peak_flops>%f</peak_flops>\n"
        "   <version>%s</version>\n",
        peak_flops, version);
    if (have_opencl) opencl_prop.write(out, "coproc_opencl", false);
    out.print("</coproc_intel_gpu>\n");
}
