/*
 * Collects the host's coprocessors from one element and writes them back. A GPU is kept twice: its
 * full data in the vendor record and a copy of its COPROC part in a slot. The slots give the order
 * of the devices, and on writing a slot's type name leads back to the vendor record with the
 * details. A device that fails to parse does not stop the reading of the others.
 */
#include "initdata/coprocs.h"

#include <cstdio>

#include "support/error_codes.h"
#include "support/text_stream.h"
#include "support/xml_parser.h"

namespace {

// Parses one vendor element into `record`; on success its COPROC part is
// appended to the slots (while there is room), on failure the record is
// cleared so that it leaves no trace.
template <class VENDOR>
void add_vendor(COPROCS& set, VENDOR& record, XML_PARSER& xp) {
    if (record.parse(xp)) {
        record.clear();
        return;
    }
    // The assignment copies only the COPROC base of the vendor record. It runs after a successful
    // parse, so the slot also gets the speed and RAM filled in at the end tag.
    if (set.n_rsc < MAX_RSC) set.coprocs[set.n_rsc++] = record;
}

}  // namespace

void COPROCS::clear() {
    n_rsc = 0;
    for (COPROC& slot : coprocs) slot.clear();
    nvidia.clear();
    ati.clear();
    intel_gpu.clear();
}

int COPROCS::parse(XML_PARSER& xp) {
    clear();
    while (!xp.next_item()) {
        if (xp.tag_is("/coprocs")) return 0;
        if (xp.tag_is("coproc_cuda")) {
            add_vendor(*this, nvidia, xp);
        } else if (xp.tag_is("coproc_ati")) {
            add_vendor(*this, ati, xp);
        } else if (xp.tag_is("coproc_intel_gpu")) {
            add_vendor(*this, intel_gpu, xp);
        } else if (xp.tag_is("coproc")) {
            // A fresh, zeroed record for each element, so nothing carries over from the one before
            // and a failed parse leaves the slots untouched.
            COPROC scratch;
            int retval = scratch.parse(xp);
            if (retval) {
                fprintf(stderr, "failed to parse <coproc>: %d\n", retval);
            } else if (n_rsc < MAX_RSC) {
                coprocs[n_rsc++] = scratch;
            }
        }
    }
    return E_XML_SYNTAX;
}

void COPROCS::write(TEXT_STREAM& out, bool include_request) const {
    out.print("    <coprocs>\n");
    // Limits the loop to the array even if n_rsc was set to more than MAX_RSC from outside.
    int used = n_rsc < MAX_RSC ? n_rsc : MAX_RSC;
    for (int i = 1; i < used; i++) {
        // Types without a vendor record, such as "miner_asic" or an unknown name, are written from
        // the slot itself.
        switch (coproc_type_name_to_num(coprocs[i].type)) {
            case PROC_TYPE_NVIDIA_GPU: nvidia.write(out, include_request); break;
            case PROC_TYPE_AMD_GPU: ati.write(out, include_request); break;
            case PROC_TYPE_INTEL_GPU: intel_gpu.write(out, include_request); break;
            default: coprocs[i].write(out, include_request); break;
        }
    }
    out.print("    </coprocs>\n");
}
