#include "tools/log-report/text_out.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0.
size_t utf8_length(std::string_view text, size_t at) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    size_t n;
    unsigned min;
    if (c < 0x80) return 1;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (at + n > text.size()) return 0;
    unsigned code = c & (0x7f >> n);
    for (size_t i = 1; i < n; ++i) {
        unsigned char k = static_cast<unsigned char>(text[at + i]);
        if ((k & 0xc0) != 0x80) return 0;
        code = code << 6 | (k & 0x3f);
    }
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return n;
}

const char replacement[] = "\xef\xbf\xbd";

// `text` with valid multi-byte UTF-8 kept, each invalid byte replaced by
// U+FFFD and each ASCII byte given to `ascii(c, out)`.
template <class ASCII>
std::string sanitized(std::string_view text, ASCII ascii) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8_length(text, i);
        if (n == 0) {
            out += replacement;
            ++i;
        } else if (n > 1) {
            out.append(text, i, n);
            i += n;
        } else {
            ascii(static_cast<unsigned char>(text[i++]), out);
        }
    }
    return out;
}

}  // namespace

std::string json_quote(std::string_view text) {
    return "\"" + sanitized(text, [](unsigned char c, std::string& out) {
               if (c == '"' || c == '\\') {
                   out += '\\';
                   out += static_cast<char>(c);
               } else if (c == '\n') {
                   out += "\\n";
               } else if (c == '\t') {
                   out += "\\t";
               } else if (c < 0x20 || c == 0x7f) {
                   char code[8];
                   snprintf(code, sizeof code, "\\u%04x", c);
                   out += code;
               } else {
                   out += static_cast<char>(c);
               }
           }) + "\"";
}

std::string html_escape(std::string_view text) {
    return sanitized(text, [](unsigned char c, std::string& out) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if (c < 0x20 && c != '\n' && c != '\t') {
                out += replacement;
            } else {
                out += static_cast<char>(c);
            }
        }
    });
}

std::string fixed(double value, int decimals) {
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}
