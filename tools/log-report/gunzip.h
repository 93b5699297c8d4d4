// Unpacks gzip data (RFC 1952 members holding RFC 1951 deflate streams) so
// that logs sent back compressed can be read like plain ones, and bare
// deflate streams. A damaged or cut stream gives what came before the
// damage.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when `data` begins with the gzip magic bytes.
bool is_gzip(std::string_view data);

// Appends the text of the gzip members in `data` to `out`, at most `limit`
// bytes of it. True when every member was whole and its CRC and length
// matched; false after damage, a cut or the limit, with what came before.
bool gunzip(std::string_view data, std::string& out, size_t limit);

// Appends the text of the one deflate stream at the start of `data` to
// `out`, at most `limit` bytes; true when it was whole.
bool inflate(std::string_view data, std::string& out, size_t limit);
