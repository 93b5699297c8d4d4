/*
 * Reads and writes the generic coprocessor record and holds the pieces that the vendor records
 * share with it. A single table links type numbers and names in both directions, so a stored type
 * can later select the right writer. The reader takes one parser item at a time, and the first
 * field reader that matches ends the round. The vendor readers call parse_common_element and the
 * vendor writers call write_request, which keeps the shared elements alike in each format.
 */
#include "initdata/coproc.h"

#include <cstdlib>
#include <cstring>

#include "support/error_codes.h"
#include "support/text_stream.h"
#include "support/xml_parser.h"

namespace {

struct PROC_TYPE_ROW {
    int number;
    const char* name;
};

const PROC_TYPE_ROW proc_types[] = {
    {PROC_TYPE_CPU, "CPU"},
    {PROC_TYPE_NVIDIA_GPU, "NVIDIA"},
    {PROC_TYPE_AMD_GPU, "ATI"},
    {PROC_TYPE_INTEL_GPU, "intel_gpu"},
    {PROC_TYPE_MINER_ASIC, "miner_asic"},
};

// Splits "<device_nums>" text at spaces into at most 64 numbers.
void parse_device_nums(char* text, COPROC& c) {
    // strtok_r cuts the text in place and treats a run of spaces as one separator: "0 2  5" gives
    // 0, 2, 5 and a count of 3. Empty text gives a count of 0.
    c.device_num_count = 0;
    char* saveptr = nullptr;
    for (char* p = strtok_r(text, " ", &saveptr); p && c.device_num_count < MAX_COPROC_INSTANCES;
         p = strtok_r(nullptr, " ", &saveptr)) {
        c.device_nums[c.device_num_count++] = static_cast<int>(strtol(p, nullptr, 10));
    }
}

}  // namespace

const char* proc_type_name(int type) {
    for (const PROC_TYPE_ROW& row : proc_types) {
        if (row.number == type) return row.name;
    }
    return "unknown";
}

int coproc_type_name_to_num(const char* name) {
    // The table knows this type only as "NVIDIA", so its second accepted name is tested before the
    // search.
    if (!strcmp(name, "CUDA")) return PROC_TYPE_NVIDIA_GPU;
    for (const PROC_TYPE_ROW& row : proc_types) {
        if (row.number != PROC_TYPE_CPU && !strcmp(row.name, name)) return row.number;
    }
    return PROC_TYPE_UNKNOWN;
}

void COPROC::clear() {
    // Zeroes the nested opencl_prop as well, since the memset covers the whole record.
    memset(static_cast<void*>(this), 0, sizeof(COPROC));
}

int COPROC::parse(XML_PARSER& xp) {
    type[0] = 0;
    count = 0;
    peak_flops = 0;
    req_secs = 0;
    req_instances = 0;
    estimated_delay = 0;
    non_gpu = false;
    have_cuda = false;
    have_cal = false;
    have_opencl = false;

    char buf[256];
    while (!xp.next_item()) {
        if (!xp.item_is_tag()) continue;
        // The type can stand anywhere in the element, so its presence is tested only at the end
        // tag.
        if (xp.tag_is("/coproc")) return type[0] ? 0 : E_XML_SYNTAX;
        if (xp.read_text_element("type", type, sizeof(type))) continue;
        if (xp.read_int_element("count", count)) continue;
        if (xp.read_double_element("req_secs", req_secs)) continue;
        if (xp.read_double_element("req_instances", req_instances)) continue;
        if (xp.read_double_element("peak_flops", peak_flops)) continue;
        if (xp.read_text_element("device_nums", buf, sizeof(buf))) {
            parse_device_nums(buf, *this);
            continue;
        }
        if (xp.read_bool_element("non_gpu", non_gpu)) continue;
    }
    return E_XML_SYNTAX;
}

void COPROC::write_request(TEXT_STREAM& out) const {
    out.print(
        "   <req_secs>%f</req_secs>\n"
        "   <req_instances>%f</req_instances>\n"
        "   <estimated_delay>%f</estimated_delay>\n",
        req_secs, req_instances, estimated_delay);
}

void COPROC::write(TEXT_STREAM& out, bool include_request) const {
    out.print(
        "<coproc>\n"
        "   <type>%s</type>\n"
        "   <count>%d</count>\n",
        type, count);
    if (include_request) write_request(out);
    if (have_opencl) opencl_prop.write(out, "coproc_opencl", false);
    out.print("</coproc>\n");
}

bool COPROC::parse_common_element(XML_PARSER& xp) {
    // The chain stops at the first reader that accepts the element, so one call stores at most one
    // field.
    return xp.read_int_element("count", count) ||
           xp.read_double_element("peak_flops", peak_flops) ||
           xp.read_bool_element("have_opencl", have_opencl) ||
           xp.read_double_element("available_ram", available_ram) ||
           xp.read_double_element("req_secs", req_secs) ||
           xp.read_double_element("req_instances", req_instances) ||
           xp.read_double_element("estimated_delay", estimated_delay);
}
