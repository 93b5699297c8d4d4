// Copying whole elements line by line, for records that keep an element's
// text to write it out again.
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/error_codes.h"
#include "support/xml_parser.h"

namespace {

constexpr int LINE_SIZE = 256;

// A growing heap text for capture_element.
struct HEAP_TEXT {
    char* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    bool append(const char* text) {
        size_t n = strlen(text);
        if (length + n + 1 > capacity) {
            size_t grown_capacity = capacity * 2 > length + n + 1 ? capacity * 2 : length + n + 1;
            char* grown = static_cast<char*>(realloc(data, grown_capacity));
            if (grown == nullptr) return false;
            data = grown;
            capacity = grown_capacity;
        }
        memcpy(data + length, text, n + 1);
        length += n;
        return true;
    }
};

}  // namespace

int copy_element_contents(TEXT_STREAM& stream, const char* end_tag, std::string& out) {
    out.clear();
    char line[LINE_SIZE];
    while (stream.read_line(line, sizeof line)) {
        if (strstr(line, end_tag) != nullptr) return 0;
        out += line;
    }
    fprintf(stderr, "copy_element_contents(): no end tag\n");
    return E_XML_SYNTAX;
}

int capture_element(FILE* file, const char* name, char*& out) {
    out = nullptr;
    std::string start_tag = std::string("<") + name + ">\n";
    std::string end_tag = std::string("</") + name + ">";
    std::string closing = end_tag + "\n";
    HEAP_TEXT text;
    if (!text.append(start_tag.c_str())) return E_NO_MEMORY;
    char line[LINE_SIZE];
    while (fgets(line, sizeof line, file) != nullptr) {
        bool is_end = strstr(line, end_tag.c_str()) != nullptr;
        if (!text.append(is_end ? closing.c_str() : line)) {
            free(text.data);
            return E_NO_MEMORY;
        }
        if (is_end) {
            out = text.data;
            return 0;
        }
    }
    free(text.data);
    return E_XML_SYNTAX;
}
