/*
 * Reads and writes the AMD/ATI record and estimates its speed when the input gives none. The
 * constructor calls clear, which sets the type name that COPROCS later uses to find this record
 * again. parse offers each item first to the shared reader of COPROC and then to the readers for
 * its own fields. At the end tag it derives the missing values, because only then are all the
 * properties they rest on known. write puts out the finished values, so reading them back needs no
 * new estimate unless the speed or the RAM is 0.
 */
#include <cstdint>
#include <cstring>

#include "initdata/coproc_vendors.h"
#include "support/error_codes.h"
#include "support/str_util.h"
#include "support/text_stream.h"
#include "support/xml_parser.h"

namespace {

constexpr double FALLBACK_PEAK_FLOPS = 5e10;
constexpr double BYTES_PER_MB = 1048576.0;

}  // namespace

void ATI_GPU_INFO::clear() {
    // The memset also wipes the COPROC base, so the type name and the -1 delay must be set after
    // it.
    memset(static_cast<void*>(this), 0, sizeof(*this));
    copy_bounded(type, proc_type_name(PROC_TYPE_AMD_GPU), sizeof(type));
    estimated_delay = -1;
}

double ATI_GPU_INFO::peak_flops_estimate() const {
    double x;
    // The sources are tried from the most detailed to the least: the card's own SIMD data, then
    // OpenCL's SIMD data, then compute units alone, then a constant. The first one with a nonzero
    // key property decides.
    if (numberOfSIMD) {
        // The clock counts in MHz, hence the factor 1e6. With 10 SIMDs, a wavefront size of 64 and
        // a clock of 850, p is 10 * 64 * 5 * 850 = 2720000 and x is 2.72e12.
        uint32_t p = static_cast<uint32_t>(numberOfSIMD) * static_cast<uint32_t>(wavefrontSize) * 5u *
                     engineClock;
        x = p * 1e6;
    } else if (opencl_prop.amd_simd_per_compute_unit) {
        // Here the clock stays out of the integer product and is multiplied in as a double. 4
        // SIMDs per unit, 32 units, SIMD width 16 and instruction width 1 give p = 4096; at 1000
        // MHz x is 4.096e12.
        uint32_t p = opencl_prop.amd_simd_per_compute_unit * opencl_prop.max_compute_units * 2u *
                     opencl_prop.amd_simd_width * opencl_prop.amd_simd_instruction_width;
        x = p * static_cast<double>(opencl_prop.max_clock_frequency) * 1e6;
    } else if (opencl_prop.max_compute_units) {
        // Without SIMD data each compute unit counts as 80 operations per clock: 10 units at 800
        // MHz give p = 640000 and x = 6.4e11.
        uint32_t p = opencl_prop.max_compute_units * opencl_prop.max_clock_frequency * 80u;
        x = p * 1e6;
    } else {
        x = FALLBACK_PEAK_FLOPS;
    }
    // A zero factor, such as a missing clock, makes the product 0; the constant then replaces it,
    // so the result is above zero in each case.
    return x > 0 ? x : FALLBACK_PEAK_FLOPS;
}

int ATI_GPU_INFO::parse(XML_PARSER& xp) {
    while (!xp.next_item()) {
        if (xp.tag_is("/coproc_ati")) {
            // A speed or RAM amount from the input wins; only a 0 is replaced. A localRAM of 1024
            // becomes 1073741824 bytes.
            if (!peak_flops) peak_flops = peak_flops_estimate();
            if (!available_ram) available_ram = localRAM * BYTES_PER_MB;
            return 0;
        }
        if (parse_common_element(xp)) continue;
        if (xp.read_bool_element("have_cal", have_cal)) continue;
        if (xp.read_text_element("name", name, sizeof(name))) continue;
        if (xp.read_text_element("CALVersion", CALVersion, sizeof(CALVersion))) continue;
        if (xp.read_int_element("target", target)) continue;
        if (xp.read_int_element("localRAM", localRAM)) continue;
        if (xp.read_int_element("uncachedRemoteRAM", uncachedRemoteRAM)) continue;
        if (xp.read_int_element("cachedRemoteRAM", cachedRemoteRAM)) continue;
        // The reader delivers 64 bits, so the value passes through a local before it is narrowed
        // to the field's unsigned int.
        uint64_t clock = 0;
        if (xp.read_uint64_element("engineClock", clock)) {
            engineClock = static_cast<unsigned int>(clock);
            continue;
        }
        if (xp.read_int_element("memoryClock", memoryClock)) continue;
        if (xp.read_int_element("wavefrontSize", wavefrontSize)) continue;
        if (xp.read_int_element("numberOfSIMD", numberOfSIMD)) continue;
        // Read as a number and then reduced to a flag, so any nonzero value counts as true.
        int double_precision = 0;
        if (xp.read_int_element("doublePrecision", double_precision)) {
            doublePrecision = double_precision != 0;
            continue;
        }
        if (xp.read_int_element("pitch_alignment", pitch_alignment)) continue;
        if (xp.read_int_element("surface_alignment", surface_alignment)) continue;
        if (xp.read_int_element("maxResource1DWidth", maxResource1DWidth)) continue;
        if (xp.read_int_element("maxResource2DWidth", maxResource2DWidth)) continue;
        if (xp.read_int_element("maxResource2DHeight", maxResource2DHeight)) continue;
        if (xp.read_bool_element("atirt_detected", atirt_detected)) continue;
        if (xp.read_bool_element("amdrt_detected", amdrt_detected)) continue;
        if (xp.tag_is("coproc_opencl")) {
            // A failure in the nested element ends the whole parse at once, before the end-tag
            // step that fills in speed and RAM. Fields already read stay set until the caller
            // clears the record.
            int retval = opencl_prop.parse(xp, "/coproc_opencl");
            if (retval) return retval;
            continue;
        }
    }
    return E_XML_SYNTAX;
}

void ATI_GPU_INFO::write(TEXT_STREAM& out, bool include_request) const {
    out.print(
        "<coproc_ati>\n"
        "   <count>%d</count>\n"
        "   <name>%s</name>\n"
        "   <available_ram>%f</available_ram>\n"
        "   <have_cal>%d</have_cal>\n"
        "   <have_opencl>%d</have_opencl>\n",
        count, name, available_ram, have_cal ? 1 : 0, have_opencl ? 1 : 0);
    if (include_request) write_request(out);
    out.print(
        "   <peak_flops>%f</peak_flops>\n"
        "   <CALVersion>%s</CALVersion>\n"
        "   <target>%d</target>\n"
        "   <localRAM>%d</localRAM>\n"
        "   <uncachedRemoteRAM>%d</uncachedRemoteRAM>\n"
        "   <cachedRemoteRAM>%d</cachedRemoteRAM>\n"
        "   <engineClock>%u</engineClock>\n"
        "   <memoryClock>%d</memoryClock>\n"
        "   <wavefrontSize>%d</wavefrontSize>\n"
        "   <numberOfSIMD>%d</numberOfSIMD>\n"
        "   <doublePrecision>%d</doublePrecision>\n"
        "   <pitch_alignment>%d</pitch_alignment>\n"
        "   <surface_alignment>%d</surface_alignment>\n"
        "   <maxResource1DWidth>%d</maxResource1DWidth>\n"
        "   <maxResource2DWidth>%d</maxResource2DWidth>\n"
        "   <maxResource2DHeight>%d</maxResource2DHeight>\n",
        peak_flops, CALVersion, target, localRAM, uncachedRemoteRAM, cachedRemoteRAM, engineClock,
        memoryClock, wavefrontSize, numberOfSIMD, doublePrecision ? 1 : 0, pitch_alignment,
        surface_alignment, maxResource1DWidth, maxResource2DWidth, maxResource2DHeight);
    // These two flags are written as empty tags only when set; a missing tag leaves the false that
    // clear put there.
    if (atirt_detected) out.print("    <atirt_detected/>\n");
    if (amdrt_detected) out.print("    <amdrt_detected/>\n");
    if (have_opencl) opencl_prop.write(out, "coproc_opencl", false);
    out.print("</coproc_ati>\n");
}
