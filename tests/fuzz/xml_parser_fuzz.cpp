// The XML parser: a record reader that offers every tag to every element
// reader, then the free functions over the same text. Buffers have their
// exact sizes, so the sanitizers see any byte written or read past them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_helpers.h"
#include "support/xml_parser.h"

namespace {

constexpr int ATTRIBUTE_SIZE = 64;
constexpr int TEXT_SIZE = 256;

void read_records(const char* text) {
    TEXT_STREAM stream;
    stream.bind_text(text);
    XML_PARSER p(&stream);
    p.expect_root_tag("root");
    std::unique_ptr<char[]> attributes(new char[ATTRIBUTE_SIZE]);
    std::unique_ptr<char[]> value(new char[TEXT_SIZE]);
    while (!p.next_item(attributes.get(), ATTRIBUTE_SIZE)) {
        if (!p.item_is_tag()) continue;
        if (p.tag_is("/root")) break;
        int i;
        double d;
        uint64_t u;
        bool b;
        std::string s;
        if (p.read_int_element("a", i)) continue;
        if (p.read_double_element("d", d)) continue;
        if (p.read_uint64_element("u", u)) continue;
        if (p.read_bool_element("flag", b)) continue;
        if (p.read_text_element("s", value.get(), TEXT_SIZE)) continue;
        if (p.read_string_element("nested", s)) continue;
        p.skip_element(p.item, false, "fuzz");
    }
}

void read_in_buffer(const char* text) {
    std::unique_ptr<char[]> out(new char[TEXT_SIZE]);
    text_element_in_buffer(text, "<soft_link>", out.get(), TEXT_SIZE);
    std::string s;
    text_element_in_buffer(text, "<s>", s);
    bool flag;
    bool_element_in_buffer(text, "flag", flag);
    attribute_value(text, "b", out.get(), TEXT_SIZE);
    encode_entities(text, out.get(), TEXT_SIZE);
    std::string decoded = text;
    decode_entities(&decoded[0]);
    decode_entities(s);

    TEXT_STREAM stream;
    stream.bind_text(text);
    std::string copied;
    copy_element_contents(stream, "</nested>", copied);
}

void capture_from_file(const uint8_t* data, size_t size) {
    write_input_file("document.xml", data, size);
    FILE* file = fopen("document.xml", "r");
    if (!file) abort();
    char* captured = nullptr;
    if (capture_element(file, "nested", captured) == 0) free(captured);
    fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_fuzz_dir();
    const std::string text = input_text(data, size);
    read_records(text.c_str());
    read_in_buffer(text.c_str());
    capture_from_file(data, size);
    return 0;
}
