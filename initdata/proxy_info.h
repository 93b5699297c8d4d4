// PROXY_INFO: the HTTP and SOCKS proxy settings the client uses, carried
// in "<proxy_info>". A plain record: copyable as data; one thread at a time.
#pragma once

struct TEXT_STREAM;
struct XML_PARSER;

struct PROXY_INFO {
    bool present;  // an HTTP or a SOCKS server name is set
    bool use_http_proxy;
    bool use_http_auth;
    char http_server_name[256];
    int http_server_port;
    char http_user_name[256];
    char http_user_passwd[256];
    bool use_socks_proxy;
    char socks_server_name[256];
    int socks_server_port;
    char socks5_user_name[256];
    char socks5_user_passwd[256];
    char no_proxy[256];  // hosts reached directly

    PROXY_INFO() { clear(); }
    // Every field zero, false or empty.
    void clear();
    // Clears, then reads up to "</proxy_info>"; the parser stands just
    // after the start tag. 0, or E_XML_SYNTAX at end of input (the fields
    // read so far are kept).
    int parse(XML_PARSER& xp);
    // Writes "<proxy_info>" with every server and user element, even when
    // empty. Always 0.
    int write(TEXT_STREAM& out) const;
};
