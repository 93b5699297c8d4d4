// MD5 digests (RFC 1321) as lower-case hexadecimal text.
#pragma once

#include <cstddef>
#include <string>

// `out` must hold 33 bytes. Returns 0.
int md5_hex(const void* data, size_t length, char* out);
std::string md5_hex_of_string(const std::string& text);
