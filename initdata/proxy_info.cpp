/*
 * Converts the client's proxy settings to and from the proxy_info element. parse resets the
 * record, fills it item by item and, at the end tag, derives present from the two server names.
 * write does not print present, because reading works it out again; code that sets a server name
 * directly has to update present itself. User names and passwords are entity-encoded on the way
 * out.
 */
#include "initdata/proxy_info.h"

#include "support/error_codes.h"
#include "support/text_stream.h"
#include "support/xml_parser.h"

namespace {

// The encoded fields hold at most 255 characters, which leaves room for eight bytes per character
// (2040) and the terminator.
constexpr int ENCODED_SIZE = 2048;

}  // namespace

// Ending each text at its first byte is enough to make it empty. The bytes behind it keep their
// old contents, so read these arrays only up to the terminator.
void PROXY_INFO::clear() {
    present = false;
    use_http_proxy = false;
    use_http_auth = false;
    http_server_name[0] = 0;
    http_server_port = 0;
    http_user_name[0] = 0;
    http_user_passwd[0] = 0;
    use_socks_proxy = false;
    socks_server_name[0] = 0;
    socks_server_port = 0;
    socks5_user_name[0] = 0;
    socks5_user_passwd[0] = 0;
    no_proxy[0] = 0;
}

int PROXY_INFO::parse(XML_PARSER& xp) {
    // write leaves out a flag that is false, so a missing flag has to mean false here and not a
    // value left from an earlier read.
    clear();
    while (!xp.next_item()) {
        if (xp.tag_is("/proxy_info")) {
            // Only the names count: use_http_proxy without a server name leaves present false. It
            // also stays false when the input ends before this tag, even if a name was read.
            present = http_server_name[0] || socks_server_name[0];
            return 0;
        }
        if (xp.read_bool_element("use_http_proxy", use_http_proxy)) continue;
        if (xp.read_bool_element("use_socks_proxy", use_socks_proxy)) continue;
        if (xp.read_bool_element("use_http_auth", use_http_auth)) continue;
        if (xp.read_text_element("socks_server_name", socks_server_name, sizeof(socks_server_name))) {
            continue;
        }
        if (xp.read_int_element("socks_server_port", socks_server_port)) continue;
        if (xp.read_text_element("http_server_name", http_server_name, sizeof(http_server_name))) {
            continue;
        }
        if (xp.read_int_element("http_server_port", http_server_port)) continue;
        if (xp.read_text_element("socks5_user_name", socks5_user_name, sizeof(socks5_user_name))) {
            continue;
        }
        if (xp.read_text_element("socks5_user_passwd", socks5_user_passwd,
                                 sizeof(socks5_user_passwd))) {
            continue;
        }
        if (xp.read_text_element("http_user_name", http_user_name, sizeof(http_user_name))) continue;
        if (xp.read_text_element("http_user_passwd", http_user_passwd, sizeof(http_user_passwd))) {
            continue;
        }
        // Last reader in the chain, so its result is not needed; an unknown item is simply passed
        // over.
        xp.read_text_element("no_proxy", no_proxy, sizeof(no_proxy));
    }
    return E_XML_SYNTAX;
}

int PROXY_INFO::write(TEXT_STREAM& out) const {
    // All four texts go into one print call, so each needs a buffer of its own.
    char socks5_user[ENCODED_SIZE], socks5_passwd[ENCODED_SIZE];
    char http_user[ENCODED_SIZE], http_passwd[ENCODED_SIZE];
    encode_entities(socks5_user_name, socks5_user, sizeof(socks5_user));
    encode_entities(socks5_user_passwd, socks5_passwd, sizeof(socks5_passwd));
    encode_entities(http_user_name, http_user, sizeof(http_user));
    encode_entities(http_user_passwd, http_passwd, sizeof(http_passwd));
    // The first three %s each take a whole line or nothing, so a flag shows as an empty element
    // when true and is absent when false.
    out.print(
        "<proxy_info>\n"
        "%s%s%s"
        "    <socks_server_name>%s</socks_server_name>\n"
        "    <socks_server_port>%d</socks_server_port>\n"
        "    <http_server_name>%s</http_server_name>\n"
        "    <http_server_port>%d</http_server_port>\n"
        "    <socks5_user_name>%s</socks5_user_name>\n"
        "    <socks5_user_passwd>%s</socks5_user_passwd>\n"
        "    <http_user_name>%s</http_user_name>\n"
        "    <http_user_passwd>%s</http_user_passwd>\n"
        "    <no_proxy>%s</no_proxy>\n"
        "</proxy_info>\n",
        use_http_proxy ? "    <use_http_proxy/>\n" : "",
        use_socks_proxy ? "    <use_socks_proxy/>\n" : "",
        use_http_auth ? "    <use_http_auth/>\n" : "", socks_server_name, socks_server_port,
        http_server_name, http_server_port, socks5_user, socks5_passwd, http_user, http_passwd,
        no_proxy);
    return 0;
}
