// Item reading, the root tag check and skipping of XML_PARSER.
#include "support/xml_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "tests/support/xml_doc.h"

namespace {

struct TagCase {
    const char* input;
    const char* item;
    const char* attributes;
};

TEST(XmlParserItems, TagsAreStoredWithTheirSlashesAndAttributeText) {
    // A slash found after the name moves to the end of item, even from inside a quoted value: a
    // tag a with b="x/y" gives item a/ and attributes b="xy". One blank after the name is dropped
    // and further ones are kept, so two blanks before b leave one.
    const TagCase cases[] = {
        {"<a>", "a", ""},
        {"</a>", "/a", ""},
        {"<a/>", "a/", ""},
        {"<a />", "a/", ""},
        {"<a b=\"1\">", "a", "b=\"1\""},
        {"<a b=\"x/y\">", "a/", "b=\"xy\""},
        {"<a  b=\"1\"  c=\"2\">", "a", " b=\"1\"  c=\"2\""},
        {"<?xml version=\"1.0\"?>", "?xml", "version=\"1.0\"?"},
        {"\n\t <a<b>", "a<b", ""},
    };
    for (const TagCase& c : cases) {
        XmlDoc doc(c.input);
        // Starts out filled so that the empty expectations prove that next_item wrote the buffer.
        char attributes[64] = "stale";
        ASSERT_FALSE(doc.parser().next_item(attributes, sizeof attributes)) << c.input;
        EXPECT_TRUE(doc.parser().item_is_tag()) << c.input;
        EXPECT_STREQ(doc.parser().item, c.item) << c.input;
        EXPECT_STREQ(attributes, c.attributes) << c.input;
    }
}

TEST(XmlParserItems, AttributeTextIsCutToItsBuffer) {
    XmlDoc doc("<a b=\"123456789\">next");
    // Room for five characters and the NUL: b="123456789" is cut to b="12, while the parser still
    // reads to the end of the tag, so next remains.
    char attributes[6];
    ASSERT_FALSE(doc.parser().next_item(attributes, sizeof attributes));
    EXPECT_STREQ(doc.parser().item, "a");
    EXPECT_STREQ(attributes, "b=\"12");
    EXPECT_EQ(doc.rest(), "next");
}

TEST(XmlParserItems, TextIsTrimmedAndKeptRaw) {
    XmlDoc doc("<a>  x &lt; y > z \n</a>");
    XML_PARSER& p = doc.parser();
    ASSERT_FALSE(p.next_item());
    ASSERT_FALSE(p.next_item());
    EXPECT_FALSE(p.item_is_tag());
    EXPECT_STREQ(p.item, "x &lt; y > z");
    ASSERT_FALSE(p.next_item());
    EXPECT_TRUE(p.tag_is("/a"));
}

TEST(XmlParserItems, CommentsAreDroppedAndCdataIsText) {
    // A comment runs to its full end mark, so the lone > inside the first one does not end it, and
    // the empty comment between tag and text yields no item. CDATA is trimmed like text.
    XmlDoc doc("<!-- <a> -- > --><b><!----><![CDATA[ x <c> &amp; ]]></b>");
    XML_PARSER& p = doc.parser();
    ASSERT_FALSE(p.next_item());
    EXPECT_TRUE(p.tag_is("b"));
    ASSERT_FALSE(p.next_item());
    EXPECT_FALSE(p.item_is_tag());
    EXPECT_STREQ(p.item, "x <c> &amp;");
    ASSERT_FALSE(p.next_item());
    EXPECT_TRUE(p.tag_is("/b"));
    EXPECT_TRUE(p.next_item());
}

TEST(XmlParserItems, EndOfInputAndOverflowReturnTrue) {
    // Text becomes an item when a tag follows it, so input that ends in text gives no item. 4096
    // bytes of text overflow, whereas the next test reads 4095.
    const std::string cases[] = {
        "",
        "   \n",
        "<a",
        "text without a tag after it",
        "<!-- unterminated comment <a>",
        "<![CDATA[ unterminated",
        std::string(4096, 'x') + "<a>",
        "<" + std::string(4096, 'n') + ">",
        "<![CDATA[" + std::string(4096, 'c') + "]]><a>",
    };
    for (const std::string& c : cases) {
        XmlDoc doc(c);
        EXPECT_TRUE(doc.parser().next_item()) << c.substr(0, 40);
    }
}

TEST(XmlParserItems, LongItemsAreCutTo246Bytes) {
    // 246 bytes are what item keeps of a longer name or text. The 4095 bytes of the last case are
    // read in full, just under the limit above, and then cut.
    const std::string cases[] = {
        "<" + std::string(300, 't') + ">",
        "<" + std::string(300, 't') + " a=\"1\">",
        std::string(4095, 't') + "<a>",
    };
    for (const std::string& c : cases) {
        XmlDoc doc(c);
        ASSERT_FALSE(doc.parser().next_item()) << c.substr(0, 20);
        EXPECT_EQ(std::string(doc.parser().item), std::string(246, 't'));
    }
}

TEST(XmlParserItems, EndOfInputLeavesTheFlagAsItWas) {
    XmlDoc doc("<a>");
    ASSERT_FALSE(doc.parser().next_item());
    ASSERT_TRUE(doc.parser().next_item());
    // item_is_tag still describes the last item read, so a caller has to test next_item's result
    // first.
    EXPECT_TRUE(doc.parser().item_is_tag());
}

TEST(XmlParserRoot, FirstTagAfterAnOptionalPrologIsChecked) {
    // A prolog and comments may come before the root tag, but text may not, with or without a
    // prolog. A self-closing root is refused too.
    struct {
        const char* input;
        bool ok;
    } const cases[] = {
        {"<root>", true},
        {"<?xml version=\"1.0\"?>\n<root>", true},
        {"  <!-- note --><root><a>", true},
        {"<root/>", false},
        {"<other>", false},
        {"text <root>", false},
        {"<?xml version=\"1.0\"?>text<root>", false},
        {"<?xml version=\"1.0\"?>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        XmlDoc doc(c.input);
        EXPECT_EQ(doc.parser().expect_root_tag("root"), c.ok) << c.input;
    }
}

TEST(XmlParserRoot, ItemBufferIsNotChanged) {
    XmlDoc doc("<root><a>");
    ASSERT_TRUE(doc.parser().expect_root_tag("root"));
    EXPECT_STREQ(doc.parser().item, "");
    ASSERT_FALSE(doc.parser().next_item());
    EXPECT_TRUE(doc.parser().tag_is("a"));
}

TEST(XmlParserSkip, SkipsToTheMatchingEndTag) {
    // An end tag closes the innermost open element, and only if it has that element's name. In the
    // fourth case the first /x comes while y is open and is passed over; /y then closes y and the
    // second /x closes x. Without an end tag, skipping stops at the end of input.
    struct {
        const char* input;
        const char* rest;
    } const cases[] = {
        {"<x><x></x><y/></x>after", "after"},
        {"<x><y a=\"1/2\">t</y><x><x>deep</x></x></x>after", "after"},
        {"<x><!-- </x> --><![CDATA[</x>]]></x>after", "after"},
        {"<x><y></x></y></x>after", "after"},
        {"<x>a > b</x>after", "after"},
        {"<x>no end", ""},
    };
    for (const auto& c : cases) {
        XmlDoc doc(c.input);
        ASSERT_FALSE(doc.parser().next_item());
        doc.parser().skip_element(doc.parser().item, false, "test");
        EXPECT_EQ(doc.rest(), c.rest) << c.input;
    }
}

TEST(XmlParserSkip, EndAndSelfClosingTagsReadNothing) {
    for (const char* input : {"</x>after", "<x/>after", "<x />after"}) {
        XmlDoc doc(input);
        ASSERT_FALSE(doc.parser().next_item());
        doc.parser().skip_element(doc.parser().item, false, "test");
        EXPECT_EQ(doc.rest(), "after") << input;
    }
}

TEST(XmlParserSkip, DeepNestingDoesNotExhaustTheStack) {
    // One call frame per level would need 200000 frames; at 100 bytes each that is 20 MB, more
    // than the usual 8 MB stack on Linux.
    const int depth = 200000;
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<x>";
    for (int i = 0; i < depth; ++i) text += "</x>";
    text += "after";
    XmlDoc doc(text);
    ASSERT_FALSE(doc.parser().next_item());
    doc.parser().skip_element(doc.parser().item, false, "test");
    EXPECT_EQ(doc.rest(), "after");
}

TEST(XmlParserSkip, WarningNamesTheTagAndContext) {
    XmlDoc doc("<odd_tag>1</odd_tag>");
    ASSERT_FALSE(doc.parser().next_item());
    testing::internal::CaptureStderr();
    doc.parser().skip_element(doc.parser().item, true, "GLOBAL_PREFS::parse_day");
    std::string out = testing::internal::GetCapturedStderr();
    const std::string message =
        ": Unrecognized XML tag '<odd_tag>' in GLOBAL_PREFS::parse_day; skipping\n";
    size_t at = out.find(message);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(at + message.size(), out.size()) << out;
    std::string stamp = out.substr(0, at);
    struct tm parsed {};
    // strptime returns the first character it did not use, so a zero there means that the whole
    // prefix is a date and time; null means that it did not fit.
    const char* end = strptime(stamp.c_str(), "%d-%b-%Y %H:%M:%S", &parsed);
    ASSERT_NE(end, nullptr) << stamp;
    EXPECT_EQ(*end, 0) << stamp;
    EXPECT_EQ(doc.rest(), "");
}

}  // namespace
