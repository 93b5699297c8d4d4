// The records nested in init_data.xml, each read on its own from just
// after its start tag: the first byte picks the record (and for the host
// description whether only its static items are read), the rest is the
// text. Global preferences are read for the venue "home".
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_helpers.h"
#include "initdata/coprocs.h"
#include "initdata/global_prefs.h"
#include "initdata/host_info.h"
#include "initdata/proxy_info.h"
#include "support/xml_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text = input_text(data + 1, size - 1);
    TEXT_STREAM stream;
    stream.bind_text(text.c_str());
    XML_PARSER xp(&stream);
    switch (data[0] % 5) {
        case 0: {
            std::unique_ptr<HOST_INFO> host(new HOST_INFO);
            host->parse(xp, false);
            break;
        }
        case 1: {
            std::unique_ptr<HOST_INFO> host(new HOST_INFO);
            host->parse(xp, true);
            break;
        }
        case 2: {
            std::unique_ptr<GLOBAL_PREFS> prefs(new GLOBAL_PREFS);
            prefs->parse(xp, "home");
            break;
        }
        case 3: {
            std::unique_ptr<PROXY_INFO> proxy(new PROXY_INFO);
            proxy->parse(xp);
            break;
        }
        default: {
            std::unique_ptr<COPROCS> coprocs(new COPROCS);
            coprocs->parse(xp);
            break;
        }
    }
    return 0;
}
