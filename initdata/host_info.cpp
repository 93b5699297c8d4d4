/*
 * Reads the description of a computer from XML into a HOST_INFO and writes it back.
 * HOST_INFO::parse() offers each tag first to the static reader and then, unless the caller wants
 * just the static items, to the dynamic one, which passes coprocessor and OpenCL elements on to
 * their own parsers. Parsing adds to what the record already holds, so a record that is used again
 * needs clear() first, and coprocs.clear() for the coprocessors. Writing encodes the processor and
 * system texts into local buffers, leaving the record unchanged.
 */
#include "initdata/host_info.h"

#include <cctype>
#include <cmath>

#include "support/error_codes.h"
#include "support/text_stream.h"
#include "support/xml_parser.h"

namespace {

// The benchmark results: a negative value is kept as its magnitude.
bool read_benchmark(XML_PARSER& xp, const char* name, double& value) {
    // The local keeps value untouched when the current element has another name; a result of -2500
    // is stored as 2500.
    double x = 0;
    if (!xp.read_double_element(name, x)) return false;
    value = std::fabs(x);
    return true;
}

void to_lower(char* text) {
    // The cast to unsigned char matters: tolower() is undefined for negative values other than
    // EOF, which bytes above 127 would give where char is signed.
    for (char* p = text; *p; p++) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
}

// The items read even when only the static items are wanted.
bool parse_static_item(XML_PARSER& xp, HOST_INFO& h) {
    // The chain stops at the first reader that takes the element, and the result tells
    // HOST_INFO::parse() whether to try the dynamic items.
    return read_benchmark(xp, "p_fpops", h.p_fpops) || read_benchmark(xp, "p_iops", h.p_iops) ||
           read_benchmark(xp, "p_membw", h.p_membw) ||
           xp.read_double_element("p_calculated", h.p_calculated) ||
           xp.read_bool_element("p_vm_extensions_disabled", h.p_vm_extensions_disabled) ||
           xp.read_text_element("host_cpid", h.host_cpid, sizeof(h.host_cpid));
}

// Returns as soon as a reader takes the element. A tag that matches nothing falls through to the
// end and changes nothing, and the caller simply moves on to the next item.
void parse_dynamic_item(XML_PARSER& xp, HOST_INFO& h) {
    if (xp.read_int_element("timezone", h.timezone)) return;
    if (xp.read_text_element("domain_name", h.domain_name, sizeof(h.domain_name))) return;
    if (xp.read_text_element("ip_addr", h.ip_addr, sizeof(h.ip_addr))) return;
    if (xp.read_int_element("p_ncpus", h.p_ncpus)) return;
    if (xp.read_text_element("p_vendor", h.p_vendor, sizeof(h.p_vendor))) return;
    if (xp.read_text_element("p_model", h.p_model, sizeof(h.p_model))) return;
    if (xp.read_text_element("p_features", h.p_features, sizeof(h.p_features))) {
        // Lower-cased in place after reading, so the rule that the features are in lower case
        // holds for parsed records whatever the input used.
        to_lower(h.p_features);
        return;
    }
    if (xp.read_double_element("m_nbytes", h.m_nbytes)) return;
    if (xp.read_double_element("m_cache", h.m_cache)) return;
    if (xp.read_double_element("m_swap", h.m_swap)) return;
    if (xp.read_double_element("d_total", h.d_total)) return;
    if (xp.read_double_element("d_free", h.d_free)) return;
    if (xp.read_text_element("os_name", h.os_name, sizeof(h.os_name))) return;
    if (xp.read_text_element("os_version", h.os_version, sizeof(h.os_version))) return;
    if (xp.read_text_element("virtualbox_version", h.virtualbox_version,
                             sizeof(h.virtualbox_version))) {
        return;
    }
    if (xp.tag_is("coprocs")) {
        h.coprocs.parse(xp);
        return;
    }
    if (xp.tag_is("opencl_cpu_prop")) {
        if (h.num_opencl_cpu_platforms < MAX_OPENCL_CPU_PLATFORMS) {
            // The count goes up after a successful read, so a platform that fails leaves its slot
            // to be cleared and filled by the next one. With two good platforms around a bad one,
            // the good ones end up in slots 0 and 1.
            if (!h.opencl_cpu_prop[h.num_opencl_cpu_platforms].parse(xp)) {
                h.num_opencl_cpu_platforms++;
            }
        } else {
            // With all four slots full, a further platform is still parsed, into a throwaway
            // object, so that its children are consumed here and do not turn up as items of the
            // host.
            CPU_OPENCL_PLATFORM scratch;
            scratch.parse(xp);
        }
    }
}

}  // namespace

void CPU_OPENCL_PLATFORM::clear() {
    platform_vendor[0] = 0;
    opencl_prop.clear();
}

int CPU_OPENCL_PLATFORM::parse(XML_PARSER& xp) {
    // Wipes what an earlier failed attempt may have left in the same slot.
    clear();
    while (!xp.next_item()) {
        // The vendor is what makes a platform valid; an element without one is an error even if
        // its device information was read.
        if (xp.tag_is("/opencl_cpu_prop")) return platform_vendor[0] ? 0 : E_XML_SYNTAX;
        if (xp.read_text_element("platform_vendor", platform_vendor, sizeof(platform_vendor))) {
            continue;
        }
        if (xp.tag_is("opencl_cpu_info")) {
            int retval = opencl_prop.parse(xp, "/opencl_cpu_info");
            // Returns from inside the element, so the parser has not yet reached the platform's
            // end tag.
            if (retval) return retval;
        }
    }
    return E_XML_SYNTAX;
}

void CPU_OPENCL_PLATFORM::write(TEXT_STREAM& out) const {
    out.print(
        "<opencl_cpu_prop>\n"
        "   <platform_vendor>%s</platform_vendor>\n",
        platform_vendor);
    opencl_prop.write(out, "opencl_cpu_info", false);
    out.print("</opencl_cpu_prop>\n");
}

HOST_INFO::HOST_INFO() {
    clear();
    // A separate call because clear() does not touch the coprocessors.
    coprocs.clear();
}

void HOST_INFO::clear() {
    timezone = 0;
    domain_name[0] = 0;
    ip_addr[0] = 0;
    host_cpid[0] = 0;
    p_ncpus = 0;
    p_vendor[0] = 0;
    p_model[0] = 0;
    p_features[0] = 0;
    p_fpops = 0;
    p_iops = 0;
    p_membw = 0;
    p_calculated = 0;
    p_vm_extensions_disabled = false;
    m_nbytes = 0;
    m_cache = 0;
    m_swap = 0;
    d_total = 0;
    d_free = 0;
    os_name[0] = 0;
    os_version[0] = 0;
    product_name[0] = 0;
    mac_address[0] = 0;
    virtualbox_version[0] = 0;
    // Emptying the count makes the next platform parsed go to slot 0; the loop below also wipes
    // the slots themselves.
    num_opencl_cpu_platforms = 0;
    for (CPU_OPENCL_PLATFORM& platform : opencl_cpu_prop) platform.clear();
}

// Does not clear first: fields whose elements are absent keep their old values, and OpenCL
// platforms are added after those already counted. On an early end of input the values read so far
// remain in the record.
int HOST_INFO::parse(XML_PARSER& xp, bool static_items_only) {
    while (!xp.next_item()) {
        if (xp.tag_is("/host_info")) return 0;
        if (parse_static_item(xp, *this)) continue;
        // Comes after the static reader so that both modes share it. Skipped items are not
        // consumed as a whole; the loop just sees their children next.
        if (static_items_only) continue;
        parse_dynamic_item(xp, *this);
    }
    return E_XML_SYNTAX;
}

int HOST_INFO::write(TEXT_STREAM& out, bool include_net_info, bool include_coprocs) const {
    char vendor[265], model[256], features[1024], name[256], version[256];
    // Encoded copies are needed because these texts may hold characters such as an ampersand that
    // would break the XML.
    encode_entities(p_vendor, vendor, sizeof(vendor));
    encode_entities(p_model, model, sizeof(model));
    encode_entities(p_features, features, sizeof(features));
    encode_entities(os_name, name, sizeof(name));
    encode_entities(os_version, version, sizeof(version));

    out.print(
        "<host_info>\n"
        "    <timezone>%d</timezone>\n",
        timezone);
    if (include_net_info) {
        out.print(
            "    <domain_name>%s</domain_name>\n"
            "    <ip_addr>%s</ip_addr>\n",
            domain_name, ip_addr);
    }
    out.print(
        "    <host_cpid>%s</host_cpid>\n"
        "    <p_ncpus>%d</p_ncpus>\n"
        "    <p_vendor>%s</p_vendor>\n"
        "    <p_model>%s</p_model>\n"
        "    <p_features>%s</p_features>\n"
        "    <p_fpops>%f</p_fpops>\n"
        "    <p_iops>%f</p_iops>\n"
        "    <p_membw>%f</p_membw>\n"
        "    <p_calculated>%f</p_calculated>\n"
        "    <p_vm_extensions_disabled>%d</p_vm_extensions_disabled>\n"
        "    <m_nbytes>%f</m_nbytes>\n"
        "    <m_cache>%f</m_cache>\n"
        "    <m_swap>%f</m_swap>\n"
        "    <d_total>%f</d_total>\n"
        "    <d_free>%f</d_free>\n"
        "    <os_name>%s</os_name>\n"
        "    <os_version>%s</os_version>\n",
        host_cpid, p_ncpus, vendor, model, features, p_fpops, p_iops, p_membw, p_calculated,
        p_vm_extensions_disabled ? 1 : 0, m_nbytes, m_cache, m_swap, d_total, d_free, name,
        version);
    // This and the next two texts are left out when empty, so a reader finds no element instead of
    // an empty one.
    if (product_name[0]) {
        char product[256];
        encode_entities(product_name, product, sizeof(product));
        out.print("    <product_name>%s</product_name>\n", product);
    }
    if (mac_address[0]) out.print("    <mac_address>%s</mac_address>\n", mac_address);
    if (virtualbox_version[0]) {
        char vbox[256];
        encode_entities(virtualbox_version, vbox, sizeof(vbox));
        out.print("    <virtualbox_version>%s</virtualbox_version>\n", vbox);
    }
    if (include_coprocs) coprocs.write(out, false);
    // Limits the count to the array size, so a record whose count is too high cannot make the loop
    // read past the last slot; a negative count writes none.
    int platforms = num_opencl_cpu_platforms < MAX_OPENCL_CPU_PLATFORMS ? num_opencl_cpu_platforms
                                                                        : MAX_OPENCL_CPU_PLATFORMS;
    for (int i = 0; i < platforms; i++) opencl_cpu_prop[i].write(out);
    out.print("</host_info>\n");
    return 0;
}
