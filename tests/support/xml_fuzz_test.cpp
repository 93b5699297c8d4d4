// Arbitrary and mutated documents through the parser, its element readers
// and the free functions: every buffer stays terminated within its size and
// every loop ends. Buffers are allocated at their exact sizes so that the
// sanitizer build catches any byte written or read past them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "support/xml_parser.h"

namespace {

// Holds an element for the readers tried in read_records (a, d, u, flag, s, nested and t). item,
// soft_link and empty match none of them and reach skip_element; soft_link and the attribute b are
// also what check_free_functions looks for.
const char BASE_DOCUMENT[] =
    "<?xml version=\"1.0\"?>\n"
    "<root>\n"
    "  <a>12</a>\n"
    "  <d> 1.5e3 </d>\n"
    "  <u>0x10</u>\n"
    "  <flag/>\n"
    "  <flag>0</flag>\n"
    "  <s>x &lt;y&gt; &#38; &#233;</s>\n"
    "  <s><![CDATA[ raw <text> ]]></s>\n"
    "  <!-- a comment <a>1</a> -->\n"
    "  <item b=\"one/two\" c=\"3\">v</item>\n"
    "  <nested><a>1</a><nested><s>deep</s></nested></nested>\n"
    "  <soft_link>../../p/file</soft_link>\n"
    "  <empty></empty><t />\n"
    "</root>\n";

const char MARKUP_BYTES[] = "<>/!-[]&;#x\"= \n?CDATA";

// Every random choice, buffer sizes in the check functions included, comes from one generator, so
// the seed fixes the whole run. Adding or removing a single draw changes the documents that follow
// it.
class Mutator {
public:
    explicit Mutator(uint32_t seed) : random_(seed) {}

    // Gives 0 to n - 1, and 0 for n == 0, where n - 1 would wrap to the largest size_t.
    size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    bool chance(int percent) { return static_cast<int>(below(100)) < percent; }

    char byte() {
        if (chance(60)) return MARKUP_BYTES[below(sizeof MARKUP_BYTES - 1)];
        return static_cast<char>(below(256));
    }

    std::string noise(size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += byte();
        return s;
    }

    std::string document() {
        // Noise is 0 to 399 bytes long and truncation can empty a document, so the result may be
        // empty or hold NUL bytes; the users of the document have to cope with both.
        std::string doc = chance(15) ? noise(below(400)) : std::string(BASE_DOCUMENT);
        size_t mutations = 1 + below(4);
        for (size_t i = 0; i < mutations; ++i) mutate(doc);
        return doc;
    }

private:
    // size() itself is a valid position: it appends, and it is the one choice when the document is
    // empty.
    void insert(std::string& doc, const std::string& piece) { doc.insert(below(doc.size() + 1), piece); }

    void mutate(std::string& doc) {
        switch (below(10)) {
            case 0:
                if (!doc.empty()) doc[below(doc.size())] = byte();
                break;
            case 1:
                insert(doc, noise(1 + below(40)));
                break;
            case 2:
                doc.resize(below(doc.size() + 1));
                break;
            case 3: {
                size_t at = below(doc.size() + 1);
                doc.erase(at, below(60));
                break;
            }
            case 4: {
                std::string open, close;
                size_t depth = 1 + below(3000);
                for (size_t i = 0; i < depth; ++i) open += chance(50) ? "<nested>" : "<a>";
                if (chance(50)) close = std::string("</nested>") + "</a>";
                insert(doc, open + close);
                break;
            }
            case 5: {
                // Values around the buffer sizes that matter: 256, 4096,
                // 262144.
                static const size_t sizes[] = {255, 256, 300, 4095, 4096, 5000, 262143, 300000};
                size_t n = sizes[below(sizeof sizes / sizeof sizes[0])];
                // The two sizes above 5000 survive one time in ten; otherwise they become 5000,
                // still more than 4096.
                if (n > 5000 && !chance(10)) n = 5000;
                static const char* const tags[] = {"s", "a", "nested"};
                const char* tag = tags[below(3)];
                insert(doc, std::string("<") + tag + ">" + std::string(n, 'v') + "</" + tag + ">");
                break;
            }
            case 6:
                insert(doc, "<" + std::string(300, 't') + (chance(50) ? " b=\"1\">" : ">"));
                break;
            case 7: {
                static const char* const pieces[] = {"<![CDATA[", "]]>", "<!--", "-->", "&#",
                                                     "&amp;", "<s/>", "</root>", "\"", "&#99999999999;"};
                insert(doc, pieces[below(sizeof pieces / sizeof pieces[0])]);
                break;
            }
            case 8:
                // Built from a count and a character because a literal holding just a NUL, passed
                // as a C string, would arrive as empty text.
                insert(doc, std::string(1, '\0'));
                break;
            default: {
                if (doc.empty()) break;
                size_t at = below(doc.size());
                insert(doc, doc.substr(at, below(200)));
                break;
            }
        }
    }

    std::mt19937 random_;
};

// Heap text of exactly `size` bytes.
std::unique_ptr<char[]> exact(size_t size) { return std::unique_ptr<char[]>(new char[size]); }

void expect_terminated(const char* buffer, size_t size, const char* what) {
    // strnlen gives size when no NUL lies within the buffer, so the comparison fails without
    // reading past the end.
    ASSERT_LT(strnlen(buffer, size), size) << what;
}

// A record reader that offers every tag to every element reader, the way
// the program's record readers do. Each pass of the loop consumes at least
// one byte, so the count of passes is bounded by the input's length.
void read_records(XML_PARSER& p, size_t input_length, Mutator& m) {
    // The result is ignored so that documents with a wrong or damaged root still go through the
    // loop.
    p.expect_root_tag("root");
    size_t passes = 0;
    size_t attribute_size = 1 + m.below(64);
    auto attributes = exact(attribute_size);
    size_t text_size = 1 + m.below(300);
    auto text = exact(text_size);
    for (;;) {
        // Compares the count before the increment, so items that stop consuming input fail after
        // input_length + 2 passes instead of looping on.
        ASSERT_LE(passes++, input_length + 1);
        if (p.next_item(attributes.get(), static_cast<int>(attribute_size))) break;
        ASSERT_LE(strlen(p.item), 246u);
        expect_terminated(attributes.get(), attribute_size, "attributes");
        if (!p.item_is_tag()) continue;
        if (p.tag_is("/root")) break;
        int i;
        double d;
        uint64_t u;
        bool b;
        std::string s;
        // A reader returns false for a tag that is not its own, and the next one then looks at the
        // same tag. The converted values are not inspected; what matters is the path through the
        // parser.
        if (p.read_int_element("a", i)) continue;
        if (p.read_double_element("d", d)) continue;
        if (p.read_uint64_element("u", u)) continue;
        if (p.read_bool_element("flag", b)) continue;
        if (p.read_text_element("s", text.get(), static_cast<int>(text_size))) {
            expect_terminated(text.get(), text_size, "text value");
            continue;
        }
        if (p.read_string_element("nested", s)) continue;
        if (p.read_text_element("t", text.get(), static_cast<int>(text_size))) continue;
        p.skip_element(p.item, false, "fuzz");
    }
}

void check_free_functions(const std::string& doc, Mutator& m) {
    const char* text = doc.c_str();
    size_t size = 1 + m.below(600);
    auto out = exact(size);
    int isize = static_cast<int>(size);

    // The buffer is examined after a true result alone; attribute_value and encode_entities below
    // have to terminate it whatever they find.
    if (text_element_in_buffer(text, "<soft_link>", out.get(), isize)) {
        expect_terminated(out.get(), size, "text_element_in_buffer");
    }
    std::string s;
    text_element_in_buffer(text, "<s>", s);
    bool flag;
    bool_element_in_buffer(text, "flag", flag);
    attribute_value(text, "b", out.get(), isize);
    expect_terminated(out.get(), size, "attribute_value");
    encode_entities(text, out.get(), isize);
    expect_terminated(out.get(), size, "encode_entities");

    // Copies up to the first NUL, since text is a C string. Decoding works in place, so the result
    // must not be longer than its source.
    std::string decoded = text;
    decode_entities(&decoded[0]);
    ASSERT_LE(strlen(decoded.c_str()), strlen(text));
    std::string decoded_string = text;
    decode_entities(decoded_string);

    TEXT_STREAM stream;
    stream.bind_text(text);
    std::string copied;
    // Drops whatever the call prints to stderr. gtest allows one stderr capture at a time, so the
    // start needs its matching Get.
    testing::internal::CaptureStderr();
    copy_element_contents(stream, "</nested>", copied);
    testing::internal::GetCapturedStderr();
}

void check_capture(const std::string& doc) {
    if (doc.empty()) return;  // fmemopen needs at least one byte
    FILE* f = fmemopen(const_cast<char*>(doc.data()), doc.size(), "r");
    ASSERT_NE(f, nullptr);
    char* captured = nullptr;
    if (capture_element(f, "nested", captured) == 0) {
        ASSERT_NE(captured, nullptr);
        free(captured);
    }
    fclose(f);
}

TEST(XmlFuzz, ArbitraryAndMutatedDocumentsAreReadSafely) {
    Mutator m(20261222);
    for (int n = 0; n < 3000; ++n) {
        std::string doc = m.document();
        SCOPED_TRACE("document " + std::to_string(n));

        TEXT_STREAM text_stream;
        text_stream.bind_text(doc.c_str());
        XML_PARSER from_text(&text_stream);
        read_records(from_text, doc.size(), m);

        // A FILE sees the bytes after a NUL too, up to that NUL.
        std::string bytes = doc + std::string(1, '\0') + doc;
        // fmemopen reads from bytes itself, so the string must stay alive and unchanged until
        // fclose. It holds at least the NUL, so an empty document needs no special case as in
        // check_capture.
        FILE* f = fmemopen(&bytes[0], bytes.size(), "r");
        ASSERT_NE(f, nullptr);
        TEXT_STREAM file_stream;
        file_stream.bind_file(f);
        XML_PARSER from_file(&file_stream);
        read_records(from_file, bytes.size(), m);
        fclose(f);

        check_free_functions(doc, m);
        check_capture(doc);
        // A failed ASSERT in a helper returns from that helper, not from the test; this check
        // stops the run at the first failing document, whose number SCOPED_TRACE prints.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
