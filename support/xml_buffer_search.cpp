// Finding elements and attribute values in a text held in memory.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/str_util.h"
#include "support/xml_parser.h"

namespace {

constexpr int STRING_FORM_SIZE = 1024;

}  // namespace

bool text_element_in_buffer(const char* text, const char* start_tag, char* output, int size) {
    if (size < 1) return false;
    const char* p = strstr(text, start_tag);
    if (p == nullptr) return false;
    p = strchr(p, '>');
    if (p == nullptr) return false;
    ++p;
    const char* end = strchr(p, '<');
    if (end == nullptr) return false;
    size_t n = static_cast<size_t>(end - p);
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    memcpy(output, p, n);
    output[n] = 0;
    trim_spaces(output);
    decode_entities(output);
    return true;
}

bool text_element_in_buffer(const char* text, const char* start_tag, std::string& output) {
    char buffer[STRING_FORM_SIZE];
    if (!text_element_in_buffer(text, start_tag, buffer, sizeof buffer)) return false;
    output = buffer;
    return true;
}

bool bool_element_in_buffer(const char* text, const char* name, bool& value) {
    if (strstr(text, name) == nullptr) return false;
    std::string tag = std::string("<") + name;
    if (strstr(text, (tag + "/>").c_str()) != nullptr ||
        strstr(text, (tag + " />").c_str()) != nullptr) {
        value = true;
        return true;
    }
    tag += ">";
    const char* p = strstr(text, tag.c_str());
    if (p == nullptr) return false;
    errno = 0;
    long number = strtol(p + tag.size(), nullptr, 0);
    if (errno != 0) return false;
    value = number != 0;
    return true;
}

void attribute_value(const char* attributes, const char* name, char* output, int size) {
    if (size < 1) return;
    output[0] = 0;
    const char* p = strstr(attributes, name);
    if (p == nullptr) return;
    const char* open = strchr(p + strlen(name), '"');
    if (open == nullptr) return;
    const char* close = strchr(open + 1, '"');
    if (close == nullptr) return;
    size_t n = static_cast<size_t>(close - open - 1);
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    memcpy(output, open + 1, n);
    output[n] = 0;
}
