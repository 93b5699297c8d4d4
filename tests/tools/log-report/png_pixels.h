// The pixels of a PNG screenshot (8-bit RGB or RGBA, not interlaced), for
// checking what a browser drew.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/log-report/gunzip.h"

struct PIXELS {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB, row by row
};

namespace png_detail {

inline uint32_t be32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 | static_cast<uint8_t>(s[at + 1]) << 16 |
           static_cast<uint8_t>(s[at + 2]) << 8 | static_cast<uint8_t>(s[at + 3]);
}

inline int paeth(int a, int b, int c) {
    int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace png_detail

// False for a file that is no PNG of that kind.
inline bool decode_png(const std::string& file, PIXELS& out) {
    using namespace png_detail;
    if (file.size() < 33 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    std::string idat;
    int channels = 0;
    for (size_t at = 8; at + 12 <= file.size();) {
        uint32_t length = be32(file, at);
        std::string type = file.substr(at + 4, 4);
        if (at + 12 + length > file.size()) return false;
        if (type == "IHDR") {
            out.width = be32(file, at + 8);
            out.height = be32(file, at + 12);
            int depth = static_cast<uint8_t>(file[at + 16]), color = static_cast<uint8_t>(file[at + 17]);
            if (depth != 8 || (color != 2 && color != 6) || file[at + 20] != 0) return false;
            channels = color == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            idat.append(file, at + 8, length);
        }
        at += 12 + length;
    }
    if (!channels || idat.size() < 2 || out.width == 0 || out.width > 20000 || out.height > 20000) return false;
    std::string raw;
    size_t stride = out.width * channels;
    if (!inflate(std::string_view(idat).substr(2), raw, (stride + 1) * out.height)) return false;
    if (raw.size() != (stride + 1) * out.height) return false;
    std::vector<uint8_t> previous(stride, 0), row(stride);
    for (uint32_t y = 0; y < out.height; ++y) {
        const uint8_t* line = reinterpret_cast<const uint8_t*>(raw.data()) + y * (stride + 1);
        int filter = line[0];
        for (size_t i = 0; i < stride; ++i) {
            int a = i >= static_cast<size_t>(channels) ? row[i - channels] : 0, b = previous[i],
                c = i >= static_cast<size_t>(channels) ? previous[i - channels] : 0;
            int add = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? paeth(a, b, c) : 0;
            row[i] = static_cast<uint8_t>(line[1 + i] + add);
        }
        for (uint32_t x = 0; x < out.width; ++x) {
            const uint8_t* p = &row[x * channels];
            out.rgb.push_back(static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]);
        }
        previous = row;
    }
    return true;
}
