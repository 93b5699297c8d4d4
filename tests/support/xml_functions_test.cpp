// Entity coding, element search in memory and element copying.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/error_codes.h"
#include "support/xml_parser.h"
#include "tests/common/scratch_file.h"

namespace {

std::string encoded(const std::string& input, int size) {
    std::unique_ptr<char[]> output(new char[size]);  // exact size, for ASan
    encode_entities(input.c_str(), output.get(), size);
    return output.get();
}

TEST(XmlEncodeEntities, EncodesMarkupControlAndHighBytes) {
    EXPECT_EQ(encoded("a<b>&d\t\x01\xc3\xa9", 64), "a&lt;b>&amp;d&#9;&#195;&#169;");
    EXPECT_EQ(encoded("\"'\x7f\n\r\x1f", 64), "\"'\x7f&#10;&#13;");
}

TEST(XmlEncodeEntities, StopsOncePastEightBytesBeforeTheEnd) {
    EXPECT_EQ(encoded(std::string(100, 'a'), 20), std::string(13, 'a'));
    EXPECT_EQ(encoded("&&&&&", 16), "&amp;&amp;");
    EXPECT_EQ(encoded(std::string(50, '\xff'), 30), "&#255;&#255;&#255;&#255;");
}

TEST(XmlEncodeEntities, TinyBuffersGetOnlyWholePieces) {
    EXPECT_EQ(encoded("abcdef", 4), "abc");
    EXPECT_EQ(encoded("\xe9z", 4), "");
    EXPECT_EQ(encoded("a<", 5), "a");
    EXPECT_EQ(encoded("x", 1), "");
}

TEST(XmlDecodeEntities, NamedEntitiesAndDecimalReferences) {
    struct {
        const char* input;
        const char* output;
    } const cases[] = {
        {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
        {"&amp;lt;", "&lt;"},
        {"&quo; & &lt", "&quo; & &lt"},
        {"&#65;&#066;", "AB"},
        {"&#321;", "A"},
        {"&#65 no semicolon", "A no semicolon"},
        {"&#65 up to; here", "A here"},
        {"a&#;b", "a"},
        {"x&#x41;y", "x"},
        {"\xc3\xa9 &#233;", "\xc3\xa9 \xe9"},
    };
    for (const auto& c : cases) {
        std::string text = c.input;
        decode_entities(&text[0]);
        EXPECT_STREQ(text.c_str(), c.output) << c.input;
        std::string as_string = c.input;
        decode_entities(as_string);
        EXPECT_EQ(as_string, c.output) << c.input;
    }
}

TEST(XmlTextElementInBuffer, FindsTrimsAndDecodes) {
    char out[64] = "unchanged";
    EXPECT_TRUE(text_element_in_buffer("<soft_link> ../../p/x &amp;y </soft_link>\n", "<soft_link>",
                                       out, sizeof out));
    EXPECT_STREQ(out, "../../p/x &y");
    EXPECT_TRUE(text_element_in_buffer("<a><b x=\"1\">v</b>", "<b", out, sizeof out));
    EXPECT_STREQ(out, "v");
    EXPECT_TRUE(text_element_in_buffer("<t>  abcdef</t>", "<t>", out, 4));
    EXPECT_STREQ(out, "a");
    EXPECT_FALSE(text_element_in_buffer("<other>x</other>", "<t>", out, sizeof out));
    EXPECT_FALSE(text_element_in_buffer("<t>no end", "<t>", out, sizeof out));
    EXPECT_FALSE(text_element_in_buffer("<t", "<t", out, sizeof out));

    std::string s;
    EXPECT_TRUE(text_element_in_buffer(("<t>" + std::string(2000, 'z') + "</t>").c_str(), "<t>", s));
    EXPECT_EQ(s, std::string(1023, 'z'));
}

TEST(XmlBoolElementInBuffer, SelfClosingOrNumber) {
    struct {
        const char* text;
        bool found;
        bool value;
    } const cases[] = {
        {"<a/><suspend_network/>", true, true},
        {"<suspend_network />", true, true},
        {"<suspend_network>1</suspend_network>", true, true},
        {"<suspend_network> 0x2 junk", true, true},
        {"<suspend_network>0</suspend_network>", true, false},
        {"<suspend_network>none</suspend_network>", true, false},
        {"<suspend_network>99999999999999999999</suspend_network>", false, false},
        {"suspend_network without a tag", false, false},
        {"<other>1</other>", false, false},
    };
    for (const auto& c : cases) {
        bool value = !c.value;
        EXPECT_EQ(bool_element_in_buffer(c.text, "suspend_network", value), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(XmlAttributeValue, TextBetweenTheQuotesAfterTheName) {
    struct {
        const char* attributes;
        int size;
        const char* output;
    } const cases[] = {
        {"a=\"1\" b=\"two\"", 16, "two"},
        {"b = \"spaced\"", 16, "spaced"},
        {"b=\"two\"", 3, "tw"},
        {"a=\"1\"", 16, ""},
        {"b=\"open", 16, ""},
        {"b=2", 16, ""},
    };
    for (const auto& c : cases) {
        std::unique_ptr<char[]> out(new char[c.size]);
        out[0] = 'x';
        attribute_value(c.attributes, "b", out.get(), c.size);
        EXPECT_STREQ(out.get(), c.output) << c.attributes;
    }
}

const char ELEMENT_LINES[] = "  <a>1</a>\n  <b/>\n</project_preferences>\nafter\n";

TEST(XmlCopyElementContents, CopiesLinesBeforeTheEndTag) {
    TEXT_STREAM text;
    text.bind_text(ELEMENT_LINES);
    std::string out = "old";
    EXPECT_EQ(copy_element_contents(text, "</project_preferences>", out), 0);
    EXPECT_EQ(out, "  <a>1</a>\n  <b/>\n");
    EXPECT_STREQ(text.read_cursor, "after\n");

    SCRATCH_FILE f(ELEMENT_LINES);
    ASSERT_NE(f.get(), nullptr);
    TEXT_STREAM file;
    file.bind_file(f.get());
    EXPECT_EQ(copy_element_contents(file, "</project_preferences>", out), 0);
    EXPECT_EQ(out, "  <a>1</a>\n  <b/>\n");
}

TEST(XmlCopyElementContents, MissingEndTagIsASyntaxError) {
    TEXT_STREAM text;
    text.bind_text("  <a>1</a>\nno newline at the end </x>");
    std::string out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(copy_element_contents(text, "</x>", out), E_XML_SYNTAX);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "copy_element_contents(): no end tag\n");
}

class XmlCaptureElement : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(scratch_.get(), nullptr); }
    void write(const std::string& text) { scratch_.set(text); }
    SCRATCH_FILE scratch_;
    FILE* const file_ = scratch_.get();
};

TEST_F(XmlCaptureElement, WrapsTheLinesInFreshTags) {
    std::string body;
    for (int i = 0; i < 200; ++i) body += "  <v>" + std::to_string(i) + "</v>\n";
    write(body + "  </prefs> tail\nafter\n");
    char* out = nullptr;
    ASSERT_EQ(capture_element(file_, "prefs", out), 0);
    EXPECT_EQ(std::string(out), "<prefs>\n" + body + "</prefs>\n");
    free(out);
    char rest[16];
    ASSERT_NE(fgets(rest, sizeof rest, file_), nullptr);
    EXPECT_STREQ(rest, "after\n");
}

TEST_F(XmlCaptureElement, MissingEndTagIsASyntaxError) {
    write("  <v>1</v>\n</other>\n");
    char* out = nullptr;
    EXPECT_EQ(capture_element(file_, "prefs", out), E_XML_SYNTAX);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
