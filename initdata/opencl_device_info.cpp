/*
 * Converts one OpenCL device record to and from its XML element. parse offers each parser item to
 * a chain of readers that store straight into the fields until the caller's end tag appears, and
 * write prints those fields under the caller's tag. parse does not clear the record first, so an
 * element absent from the input leaves the earlier value in place; call clear before reusing a
 * record. device_id is neither read nor written. An element added to one method must be added to
 * the other, or its value is lost in a round trip.
 */
#include "initdata/opencl_device_info.h"

#include <cstring>

#include "support/error_codes.h"
#include "support/text_stream.h"
#include "support/xml_parser.h"

namespace {

// The unsigned 32-bit fields are read as unsigned 64-bit elements and keep
// their low 32 bits.
bool read_u32_element(XML_PARSER& xp, const char* name, uint32_t& value) {
    uint64_t wide = 0;
    // When the current item is not this element, value stays untouched and the caller goes on to
    // the next name.
    if (!xp.read_uint64_element(name, wide)) return false;
    // Values up to 4294967295 pass unchanged; 4294967297, which is 2^32 + 1, becomes 1.
    value = static_cast<uint32_t>(wide);
    return true;
}

}  // namespace

void OPENCL_DEVICE_INFO::clear() {
    // Zeroing the bytes works because the record holds only numbers, flags, character arrays and a
    // pointer. A member such as std::string would be corrupted by it. The cast tells the compiler
    // that overwriting a type with its own constructor is intended.
    memset(static_cast<void*>(this), 0, sizeof(*this));
}

// A reader that returns true has taken the item, and the loop moves on. An item that none of them
// takes falls off the bottom and is dropped. When an element appears twice, the later value wins.
int OPENCL_DEVICE_INFO::parse(XML_PARSER& xp, const char* end_tag) {
    while (!xp.next_item()) {
        // The tag must be passed with its slash; without it the closing tag would not match, and
        // the loop would run on to the end of the input.
        if (xp.tag_is(end_tag)) return 0;
        // sizeof gives the capacity here because the text fields are arrays. If one became a
        // pointer, its size would have to be passed in another way.
        if (xp.read_text_element("name", name, sizeof(name))) continue;
        if (xp.read_text_element("vendor", vendor, sizeof(vendor))) continue;
        if (read_u32_element(xp, "vendor_id", vendor_id)) continue;
        // Stored as read, so a 5 stays 5 in memory but is written back as 1.
        if (xp.read_int_element("available", available)) continue;
        if (xp.read_uint64_element("half_fp_config", half_fp_config)) continue;
        if (xp.read_uint64_element("single_fp_config", single_fp_config)) continue;
        if (xp.read_uint64_element("double_fp_config", double_fp_config)) continue;
        if (xp.read_int_element("endian_little", endian_little)) continue;
        if (xp.read_uint64_element("execution_capabilities", execution_capabilities)) continue;
        if (xp.read_text_element("extensions", extensions, sizeof(extensions))) continue;
        if (xp.read_uint64_element("global_mem_size", global_mem_size)) continue;
        if (xp.read_uint64_element("local_mem_size", local_mem_size)) continue;
        if (read_u32_element(xp, "max_clock_frequency", max_clock_frequency)) continue;
        if (read_u32_element(xp, "max_compute_units", max_compute_units)) continue;
        if (read_u32_element(xp, "nv_compute_capability_major", nv_compute_capability_major)) continue;
        if (read_u32_element(xp, "nv_compute_capability_minor", nv_compute_capability_minor)) continue;
        if (read_u32_element(xp, "amd_simd_per_compute_unit", amd_simd_per_compute_unit)) continue;
        if (read_u32_element(xp, "amd_simd_width", amd_simd_width)) continue;
        if (read_u32_element(xp, "amd_simd_instruction_width", amd_simd_instruction_width)) continue;
        if (xp.read_text_element("opencl_platform_version", opencl_platform_version,
                                 sizeof(opencl_platform_version))) continue;
        if (xp.read_text_element("opencl_device_version", opencl_device_version,
                                 sizeof(opencl_device_version))) continue;
        if (xp.read_text_element("opencl_driver_version", opencl_driver_version,
                                 sizeof(opencl_driver_version))) continue;
        // The scheduling fields are accepted whenever they appear, with no flag to match the one
        // in write. If they are absent, a freshly constructed record keeps them at zero.
        if (xp.read_int_element("device_num", device_num)) continue;
        if (xp.read_double_element("peak_flops", peak_flops)) continue;
        if (xp.read_double_element("opencl_available_ram", opencl_available_ram)) continue;
        if (xp.read_int_element("opencl_device_index", opencl_device_index)) continue;
        if (xp.read_bool_element("warn_bad_cuda", warn_bad_cuda)) continue;
    }
    return E_XML_SYNTAX;
}

// The tag is given without a slash, since it is used for both the opening and the closing tag.
// What is written with "coproc_opencl" is read back by parse with "/coproc_opencl".
void OPENCL_DEVICE_INFO::write(TEXT_STREAM& out, const char* tag, bool include_scheduling) const {
    // The fixed-width integers are cast because their underlying types differ between platforms,
    // while %lu and %llu need exactly unsigned long and unsigned long long. The arguments must
    // follow the order of the elements in the format string.
    out.print(
        "   <%s>\n"
        "      <name>%s</name>\n"
        "      <vendor>%s</vendor>\n"
        "      <vendor_id>%lu</vendor_id>\n"
        "      <available>%d</available>\n"
        "      <half_fp_config>%llu</half_fp_config>\n"
        "      <single_fp_config>%llu</single_fp_config>\n"
        "      <double_fp_config>%llu</double_fp_config>\n"
        "      <endian_little>%d</endian_little>\n"
        "      <execution_capabilities>%llu</execution_capabilities>\n"
        "      <extensions>%s</extensions>\n"
        "      <global_mem_size>%llu</global_mem_size>\n"
        "      <local_mem_size>%llu</local_mem_size>\n"
        "      <max_clock_frequency>%lu</max_clock_frequency>\n"
        "      <max_compute_units>%lu</max_compute_units>\n"
        "      <nv_compute_capability_major>%lu</nv_compute_capability_major>\n"
        "      <nv_compute_capability_minor>%lu</nv_compute_capability_minor>\n"
        "      <amd_simd_per_compute_unit>%lu</amd_simd_per_compute_unit>\n"
        "      <amd_simd_width>%lu</amd_simd_width>\n"
        "      <amd_simd_instruction_width>%lu</amd_simd_instruction_width>\n"
        "      <opencl_platform_version>%s</opencl_platform_version>\n"
        "      <opencl_device_version>%s</opencl_device_version>\n"
        "      <opencl_driver_version>%s</opencl_driver_version>\n",
        tag, name, vendor, static_cast<unsigned long>(vendor_id), available ? 1 : 0,
        static_cast<unsigned long long>(half_fp_config),
        static_cast<unsigned long long>(single_fp_config),
        static_cast<unsigned long long>(double_fp_config), endian_little ? 1 : 0,
        static_cast<unsigned long long>(execution_capabilities), extensions,
        static_cast<unsigned long long>(global_mem_size),
        static_cast<unsigned long long>(local_mem_size),
        static_cast<unsigned long>(max_clock_frequency),
        static_cast<unsigned long>(max_compute_units),
        static_cast<unsigned long>(nv_compute_capability_major),
        static_cast<unsigned long>(nv_compute_capability_minor),
        static_cast<unsigned long>(amd_simd_per_compute_unit),
        static_cast<unsigned long>(amd_simd_width),
        static_cast<unsigned long>(amd_simd_instruction_width), opencl_platform_version,
        opencl_device_version, opencl_driver_version);
    // These fields sit inside the same element, so they must be printed before the closing tag
    // below.
    if (include_scheduling) {
        out.print(
            "      <device_num>%d</device_num>\n"
            "      <peak_flops>%f</peak_flops>\n"
            "      <opencl_available_ram>%f</opencl_available_ram>\n"
            "      <opencl_device_index>%d</opencl_device_index>\n"
            "      <warn_bad_cuda>%d</warn_bad_cuda>\n",
            device_num, peak_flops, opencl_available_ram, opencl_device_index,
            warn_bad_cuda ? 1 : 0);
    }
    out.print("   </%s>\n", tag);
}
