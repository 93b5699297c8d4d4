// MD5 message digest as described in RFC 1321.
#include "support/md5.h"

#include <cstdint>
#include <cstring>

namespace {

struct MD5_STATE {
    uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;
    uint64_t length = 0;  // bytes added so far
    unsigned char block[64];
    size_t block_used = 0;
};

// Per-round shift amounts and the sine-derived constants of the 64 steps.
const int shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

const uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

uint32_t rotate_left(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

void transform(MD5_STATE& s, const unsigned char* block) {
    uint32_t m[16];
    for (int i = 0; i < 16; i++) {
        m[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
               static_cast<uint32_t>(block[4 * i + 2]) << 16 | static_cast<uint32_t>(block[4 * i + 3]) << 24;
    }
    uint32_t a = s.a, b = s.b, c = s.c, d = s.d;
    // One step: the round function's value f joins the message word g.
    auto step = [&](int i, uint32_t f, int g) {
        uint32_t next = b + rotate_left(a + f + sines[i] + m[g], shifts[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    };
    for (int i = 0; i < 16; i++) step(i, (b & c) | (~b & d), i);
    for (int i = 16; i < 32; i++) step(i, (d & b) | (~d & c), (5 * i + 1) % 16);
    for (int i = 32; i < 48; i++) step(i, b ^ c ^ d, (3 * i + 5) % 16);
    for (int i = 48; i < 64; i++) step(i, c ^ (b | ~d), (7 * i) % 16);
    s.a += a;
    s.b += b;
    s.c += c;
    s.d += d;
}

void md5_add(MD5_STATE& s, const unsigned char* data, size_t length) {
    s.length += length;
    while (length) {
        size_t n = sizeof(s.block) - s.block_used;
        if (n > length) n = length;
        memcpy(s.block + s.block_used, data, n);
        s.block_used += n;
        data += n;
        length -= n;
        if (s.block_used == sizeof(s.block)) {
            transform(s, s.block);
            s.block_used = 0;
        }
    }
}

// Pads with 0x80 and zeros to 56 bytes modulo 64, appends the length in
// bits (little-endian) and writes the four state words little-endian.
void md5_finish(MD5_STATE& s, unsigned char digest[16]) {
    uint64_t bits = s.length * 8;
    static const unsigned char padding[64] = {0x80};
    size_t used = s.block_used;
    md5_add(s, padding, used < 56 ? 56 - used : 120 - used);
    unsigned char length_bytes[8];
    for (int i = 0; i < 8; i++) length_bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    md5_add(s, length_bytes, 8);
    const uint32_t words[4] = {s.a, s.b, s.c, s.d};
    for (int w = 0; w < 4; w++) {
        for (int i = 0; i < 4; i++) digest[4 * w + i] = static_cast<unsigned char>(words[w] >> (8 * i));
    }
}

}  // namespace

int md5_hex(const void* data, size_t length, char* out) {
    MD5_STATE state;
    md5_add(state, static_cast<const unsigned char*>(data), length);
    unsigned char digest[16];
    md5_finish(state, digest);
    static const char hex_digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        out[2 * i] = hex_digits[digest[i] >> 4];
        out[2 * i + 1] = hex_digits[digest[i] & 15];
    }
    out[32] = 0;
    return 0;
}

std::string md5_hex_of_string(const std::string& text) {
    char hex[33];
    md5_hex(text.data(), text.size(), hex);
    return hex;
}
