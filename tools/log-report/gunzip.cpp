#include "tools/log-report/gunzip.h"

#include <cstdint>

namespace {

// Huffman decoding table in the canonical form of RFC 1951: the count of
// codes of each length and the symbols in code order.
struct HUFFMAN {
    uint16_t counts[16];
    uint16_t symbols[320];
};

// False when the lengths do not make a usable code (over-subscribed).
bool build(HUFFMAN& h, const uint8_t* lengths, int n) {
    for (uint16_t& c : h.counts) c = 0;
    for (int i = 0; i < n; ++i) h.counts[lengths[i]]++;
    h.counts[0] = 0;
    int left = 1;
    for (int len = 1; len < 16; ++len) {
        left <<= 1;
        left -= h.counts[len];
        if (left < 0) return false;
    }
    uint16_t offsets[16];
    offsets[1] = 0;
    for (int len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + h.counts[len];
    for (int i = 0; i < n; ++i) {
        if (lengths[i]) h.symbols[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
    }
    return true;
}

const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

class INFLATER {
public:
    INFLATER(std::string_view in, size_t at, std::string& out, size_t limit)
        : in_(reinterpret_cast<const uint8_t*>(in.data())), size_(in.size()), at_(at), out_(out), limit_(limit) {}

    // Decodes one deflate stream; false on damage, a cut or the limit.
    bool stream() {
        for (;;) {
            int last = bits(1);
            int type = bits(2);
            if (failed_) return false;
            bool ok = type == 0 ? stored() : type == 1 ? fixed() : type == 2 ? dynamic() : false;
            if (!ok || failed_) return false;
            if (last) return true;
        }
    }

    // The byte after the stream (after its last partial byte).
    size_t end() const { return at_; }

private:
    int bits(int need) {
        while (count_ < need) {
            if (at_ >= size_) {
                failed_ = true;
                return 0;
            }
            buffer_ |= static_cast<uint32_t>(in_[at_++]) << count_;
            count_ += 8;
        }
        int value = static_cast<int>(buffer_ & ((1u << need) - 1));
        buffer_ >>= need;
        count_ -= need;
        return value;
    }

    int decode(const HUFFMAN& h) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len < 16; ++len) {
            code |= bits(1);
            if (failed_) return -1;
            int count = h.counts[len];
            if (code - count < first) return h.symbols[index + (code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        return -1;
    }

    bool put(char c) {
        if (out_.size() >= limit_) return false;
        out_.push_back(c);
        return true;
    }

    bool stored() {
        buffer_ = 0;
        count_ = 0;
        if (at_ + 4 > size_) return false;
        unsigned len = in_[at_] | in_[at_ + 1] << 8;
        unsigned nlen = in_[at_ + 2] | in_[at_ + 3] << 8;
        at_ += 4;
        if (len != (~nlen & 0xffff)) return false;
        size_t take = len;
        bool whole = at_ + take <= size_;
        if (!whole) take = size_ - at_;
        if (out_.size() + take > limit_) {
            out_.append(reinterpret_cast<const char*>(in_ + at_), limit_ - out_.size());
            return false;
        }
        out_.append(reinterpret_cast<const char*>(in_ + at_), take);
        at_ += take;
        return whole;
    }

    bool codes(const HUFFMAN& lengths, const HUFFMAN& distances) {
        for (;;) {
            int symbol = decode(lengths);
            if (symbol < 0) return false;
            if (symbol < 256) {
                if (!put(static_cast<char>(symbol))) return false;
                continue;
            }
            if (symbol == 256) return true;
            symbol -= 257;
            if (symbol >= 29) return false;
            size_t len = length_base[symbol] + bits(length_extra[symbol]);
            int d = decode(distances);
            if (d < 0 || d >= 30) return false;
            size_t distance = distance_base[d] + bits(distance_extra[d]);
            if (failed_ || distance > out_.size() - window_start_) return false;
            for (size_t i = 0; i < len; ++i) {
                if (!put(out_[out_.size() - distance])) return false;
            }
        }
    }

    bool fixed() {
        static HUFFMAN lengths, distances;
        static bool built = [] {
            uint8_t l[288];
            int i = 0;
            for (; i < 144; ++i) l[i] = 8;
            for (; i < 256; ++i) l[i] = 9;
            for (; i < 280; ++i) l[i] = 7;
            for (; i < 288; ++i) l[i] = 8;
            build(lengths, l, 288);
            for (i = 0; i < 30; ++i) l[i] = 5;
            build(distances, l, 30);
            return true;
        }();
        (void)built;
        return codes(lengths, distances);
    }

    bool dynamic() {
        int nlen = bits(5) + 257;
        int ndist = bits(5) + 1;
        int ncode = bits(4) + 4;
        if (failed_ || nlen > 286 || ndist > 30) return false;
        static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        uint8_t lengths[320] = {};
        for (int i = 0; i < ncode; ++i) lengths[order[i]] = static_cast<uint8_t>(bits(3));
        HUFFMAN code_lengths;
        if (failed_ || !build(code_lengths, lengths, 19)) return false;
        int i = 0;
        while (i < nlen + ndist) {
            int symbol = decode(code_lengths);
            if (symbol < 0) return false;
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            uint8_t value = 0;
            int repeat;
            if (symbol == 16) {
                if (i == 0) return false;
                value = lengths[i - 1];
                repeat = 3 + bits(2);
            } else if (symbol == 17) {
                repeat = 3 + bits(3);
            } else {
                repeat = 11 + bits(7);
            }
            if (failed_ || i + repeat > nlen + ndist) return false;
            while (repeat--) lengths[i++] = value;
        }
        if (lengths[256] == 0) return false;
        HUFFMAN literal, distance;
        if (!build(literal, lengths, nlen) || !build(distance, lengths + nlen, ndist)) return false;
        return codes(literal, distance);
    }

    const uint8_t* in_;
    size_t size_;
    size_t at_;
    std::string& out_;
    size_t limit_;
    size_t window_start_ = out_.size();  // distances never reach before this member
    uint32_t buffer_ = 0;
    int count_ = 0;
    bool failed_ = false;
};

uint32_t crc32(const char* data, size_t size) {
    static uint32_t table[256];
    static bool built = [] {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        return true;
    }();
    (void)built;
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) c = table[(c ^ static_cast<uint8_t>(data[i])) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The offset of the deflate data after the member header at `at`, or 0.
size_t skip_header(std::string_view data, size_t at) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t size = data.size();
    if (at + 10 > size || p[at] != 0x1f || p[at + 1] != 0x8b || p[at + 2] != 8) return 0;
    int flags = p[at + 3];
    size_t i = at + 10;
    if (flags & 4) {
        if (i + 2 > size) return 0;
        i += 2 + (p[i] | p[i + 1] << 8);
    }
    for (int zero_ended : {8, 16}) {
        if (!(flags & zero_ended)) continue;
        while (i < size && p[i]) ++i;
        ++i;
    }
    if (flags & 2) i += 2;
    return i <= size ? i : 0;
}

}  // namespace

bool is_gzip(std::string_view data) {
    return data.size() >= 2 && static_cast<uint8_t>(data[0]) == 0x1f && static_cast<uint8_t>(data[1]) == 0x8b;
}

bool inflate(std::string_view data, std::string& out, size_t limit) {
    return INFLATER(data, 0, out, limit).stream();
}

bool gunzip(std::string_view data, std::string& out, size_t limit) {
    size_t at = 0;
    do {
        size_t start = skip_header(data, at);
        if (!start) return false;
        size_t member_start = out.size();
        INFLATER inflater(data, start, out, limit);
        if (!inflater.stream()) return false;
        at = inflater.end();
        if (at + 8 > data.size()) return false;
        const uint8_t* trailer = reinterpret_cast<const uint8_t*>(data.data()) + at;
        size_t produced = out.size() - member_start;
        if (le32(trailer) != crc32(out.data() + member_start, produced) ||
            le32(trailer + 4) != static_cast<uint32_t>(produced))
            return false;
        at += 8;
    } while (at < data.size() && is_gzip(data.substr(at)));
    return true;
}
