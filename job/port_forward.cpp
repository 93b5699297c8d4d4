// Reading one <port_forward> element of the job file.
#include "job/vbox_job.h"

#include "support/error_codes.h"
#include "support/wrapper_log.h"
#include "support/xml_parser.h"

int VBOX_PORT_FORWARD::parse(XML_PARSER& xp) {
    while (!xp.next_item()) {
        // Text is never a field, even when it reads like a tag name.
        if (!xp.item_is_tag()) {
            wrapper_log("VBOX_PORT_FORWARD::parse(): unexpected text %s", xp.item);
            continue;
        }
        if (xp.tag_is("/port_forward")) {
            if (host_port == 0) {
                wrapper_log("VBOX_PORT_FORWARD::parse(): unspecified host port");
                return E_XML_SYNTAX;
            }
            if (guest_port == 0) {
                wrapper_log("VBOX_PORT_FORWARD::parse(): unspecified guest port");
                return E_XML_SYNTAX;
            }
            return 0;
        }
        if (xp.read_bool_element("is_remote", is_remote)) continue;
        if (xp.read_int_element("host_port", host_port)) continue;
        if (xp.read_int_element("guest_port", guest_port)) continue;
        if (xp.read_int_element("nports", nports)) continue;
        wrapper_log("VBOX_PORT_FORWARD::parse(): unexpected text %s", xp.item);
    }
    return E_XML_SYNTAX;
}
