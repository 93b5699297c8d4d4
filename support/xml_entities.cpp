// Entity encoding and decoding for XML text values: five named entities
// and decimal character references.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/xml_parser.h"

namespace {

struct NAMED_ENTITY {
    const char* text;
    char byte;
};

const NAMED_ENTITY named_entities[] = {
    {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'},
};

// Reads the reference at `p` ("&#" then digits) and returns where it ends:
// just after the next ";" in the text, or just after the digits if no ";"
// follows anywhere. Only the low eight bits of the number are kept.
const char* read_char_reference(const char* p, char& byte) {
    const char* digits = p + 2;
    unsigned value = 0;
    while (*digits >= '0' && *digits <= '9') {
        value = (value * 10 + static_cast<unsigned>(*digits - '0')) & 0xFF;
        ++digits;
    }
    byte = static_cast<char>(value);
    const char* semicolon = strchr(digits, ';');
    return semicolon != nullptr ? semicolon + 1 : digits;
}

}  // namespace

// Stops once the output has passed size-8 bytes, which leaves room for the
// longest piece ("&#255;") and the NUL; for buffers smaller than that a
// piece is written only if it fits whole.
void encode_entities(const char* input, char* output, int size) {
    if (output == nullptr || size <= 0) return;
    size_t limit = static_cast<size_t>(size);
    size_t n = 0;
    output[0] = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(input); *p; ++p) {
        char piece[8];
        unsigned c = *p;
        if (c == '<') {
            strcpy(piece, "&lt;");
        } else if (c == '&') {
            strcpy(piece, "&amp;");
        } else if (c >= 128 || c == '\t' || c == '\n' || c == '\r') {
            snprintf(piece, sizeof piece, "&#%u;", c);
        } else if (c >= 32) {
            piece[0] = static_cast<char>(c);
            piece[1] = 0;
        } else {
            continue;
        }
        size_t length = strlen(piece);
        if (n + length >= limit) break;
        memcpy(output + n, piece, length + 1);
        n += length;
        if (size >= 8 && n > limit - 8) break;
    }
}

void decode_entities(char* text) {
    char* out = text;
    const char* in = text;
    while (*in) {
        if (*in != '&') {
            *out++ = *in++;
            continue;
        }
        if (in[1] == '#') {
            char byte;
            in = read_char_reference(in, byte);
            *out++ = byte;
            continue;
        }
        bool replaced = false;
        for (const NAMED_ENTITY& e : named_entities) {
            size_t n = strlen(e.text);
            if (strncmp(in, e.text, n) == 0) {
                *out++ = e.byte;
                in += n;
                replaced = true;
                break;
            }
        }
        if (!replaced) *out++ = *in++;
    }
    *out = 0;
}

// A reference to byte 0 ends the text, as in the in-place form.
void decode_entities(std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    decode_entities(buffer.data());
    text = buffer.data();
}
