// The typed element readers of XML_PARSER.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "support/xml_parser.h"
#include "tests/support/xml_doc.h"

namespace {

// A document whose first item (the element's start tag) has been read.
class ElementDoc : public XmlDoc {
public:
    // The readers look at the item already read instead of reading the start tag, so it has to be
    // in place before they are called.
    explicit ElementDoc(std::string text) : XmlDoc(std::move(text)) { parser().next_item(); }
};

// `rest` is what remains of the input after the reader.
template <class T>
struct ReaderCase {
    const char* input;
    bool ok;
    // In a failing case of the numeric readers this is the value the variable started with, which
    // shows that a failed reader stores nothing.
    T value;
    const char* rest;
};

TEST(XmlIntReader, ConvertsWholeValuesOnly) {
    // Numbers follow C notation: 0x1F is 31 and 010 is octal 8; an empty element is 0. The rest
    // shows how far a failure has read: a bad number leaves the end tag unread, a tag of another
    // name leaves the contents, and a wrong tag after the value is consumed with it.
    const ReaderCase<int> cases[] = {
        {"<a>  12 </a>|", true, 12, "|"},
        {"<a>0x1F</a>|", true, 31, "|"},
        {"<a>010</a>|", true, 8, "|"},
        {"<a>-2147483648</a>|", true, INT_MIN, "|"},
        {"<a></a>|", true, 0, "|"},
        {"<a><!-- c -->\n5<!-- d --></a>|", true, 5, "|"},
        {"<a>12abc</a>|", false, -1, "</a>|"},
        {"<a>2147483648</a>|", false, -1, "</a>|"},
        {"<a>-2147483649</a>|", false, -1, "</a>|"},
        {"<a/>|", false, -1, "|"},
        {"<b>1</b>|", false, -1, "1</b>|"},
        {"<a>1</b>|", false, -1, "|"},
        {"<a><b>1</b></a>|", false, -1, "1</b></a>|"},
        {"<a>1", false, -1, ""},
        {"<a>7<a>|", false, -1, "|"},
    };
    for (const auto& c : cases) {
        ElementDoc doc(c.input);
        int value = -1;
        EXPECT_EQ(doc.parser().read_int_element("a", value), c.ok) << c.input;
        EXPECT_EQ(value, c.value) << c.input;
        EXPECT_EQ(doc.rest(), c.rest) << c.input;
    }
}

TEST(XmlDoubleReader, ConvertsAndRejectsOutOfRange) {
    // The expected values are exact in binary, so they can be compared with ==. 1e999 is beyond
    // the range of double and is refused instead of becoming infinity.
    const ReaderCase<double> cases[] = {
        {"<d> 1.5e3 </d>|", true, 1500.0, "|"},
        {"<d>-0.25</d>|", true, -0.25, "|"},
        {"<d></d>|", true, 0.0, "|"},
        {"<d>1e999</d>|", false, -1.0, "</d>|"},
        {"<d>1.5x</d>|", false, -1.0, "</d>|"},
        {"<d/>|", false, -1.0, "|"},
    };
    for (const auto& c : cases) {
        ElementDoc doc(c.input);
        double value = -1.0;
        EXPECT_EQ(doc.parser().read_double_element("d", value), c.ok) << c.input;
        EXPECT_EQ(value, c.value) << c.input;
        EXPECT_EQ(doc.rest(), c.rest) << c.input;
    }
}

TEST(XmlUint64Reader, TakesTheFullUnsignedRange) {
    const ReaderCase<uint64_t> cases[] = {
        {"<u>18446744073709551615</u>|", true, UINT64_MAX, "|"},
        {"<u>0x100000000</u>|", true, 0x100000000ULL, "|"},
        {"<u></u>|", true, 0, "|"},
        {"<u>18446744073709551616</u>|", false, 7, "</u>|"},
        {"<u>12 34</u>|", false, 7, "</u>|"},
    };
    for (const auto& c : cases) {
        ElementDoc doc(c.input);
        // Not -1, which as a uint64_t equals UINT64_MAX, the value expected in the first case.
        uint64_t value = 7;
        EXPECT_EQ(doc.parser().read_uint64_element("u", value), c.ok) << c.input;
        EXPECT_EQ(value, c.value) << c.input;
        EXPECT_EQ(doc.rest(), c.rest) << c.input;
    }
}

// Unlike the integer reader, this one refuses an empty element, and a number too large for 64 bits
// still counts as true.
TEST(XmlBoolReader, SelfClosingIsTrueAndNumbersAreTested) {
    // The starting value is the opposite of the expected one where it is
    // set, so a reader that does not store shows.
    struct {
        const char* input;
        bool ok;
        bool start;
        bool value;
    } const cases[] = {
        {"<flag/>", true, false, true},
        {"<flag />", true, false, true},
        {"<flag>1</flag>", true, false, true},
        {"<flag>0x10</flag>", true, false, true},
        {"<flag>99999999999999999999</flag>", true, false, true},
        {"<flag>0</flag>", true, true, false},
        {"<flag></flag>", false, true, true},
        {"<flag>yes</flag>", false, true, true},
        {"<flags/>", false, false, false},
    };
    for (const auto& c : cases) {
        ElementDoc doc(c.input);
        bool value = c.start;
        EXPECT_EQ(doc.parser().read_bool_element("flag", value), c.ok) << c.input;
        EXPECT_EQ(value, c.value) << c.input;
    }
}

TEST(XmlTextReader, DecodesTextButNotCdata) {
    // Plain text is trimmed and decoded; CDATA is trimmed but keeps its entities. A null value
    // marks a failure after which the buffer's contents are left unchecked.
    const ReaderCase<const char*> cases[] = {
        {"<s>a &lt;b&gt; &#38; d</s>|", true, "a <b> & d", "|"},
        {"<s><![CDATA[ x &lt; y ]]></s>|", true, "x &lt; y", "|"},
        {"<s>  spaced  </s>|", true, "spaced", "|"},
        {"<s/>|", true, "", "|"},
        {"<s />|", true, "", "|"},
        {"<s></s>|", true, "", "|"},
        {"<s><!-- c -->v</s>|", true, "v", "|"},
        {"<s>v</t>|", false, nullptr, "|"},
        {"<s><t>v</t></s>|", false, nullptr, "v</t></s>|"},
    };
    for (const auto& c : cases) {
        ElementDoc doc(c.input);
        // Filled beforehand so that an expected empty string proves that the reader wrote one.
        char buffer[32] = "unchanged";
        EXPECT_EQ(doc.parser().read_text_element("s", buffer, sizeof buffer), c.ok) << c.input;
        if (c.value != nullptr) {
            EXPECT_STREQ(buffer, c.value) << c.input;
        }
        EXPECT_EQ(doc.rest(), c.rest) << c.input;
    }
}

TEST(XmlTextReader, RawValueMustBeShorterThanTheBuffer) {
    // With 8 bytes, 7 characters fit. Leading blanks do not count but a trailing one does, and the
    // length is taken before decoding: two ampersand entities are 10 bytes and fail, although they
    // decode to 2.
    struct {
        const char* input;
        bool ok;
    } const cases[] = {
        {"<s>1234567</s>", true},
        {"<s>  1234567</s>", true},
        {"<s>12345678</s>", false},
        {"<s>1234567 </s>", false},
        {"<s>&amp;&amp;</s>", false},
    };
    for (const auto& c : cases) {
        ElementDoc doc(c.input);
        char buffer[8];
        EXPECT_EQ(doc.parser().read_text_element("s", buffer, sizeof buffer), c.ok) << c.input;
        // Holds for the failing cases too; the buffer starts uninitialised, so the reader itself
        // must have terminated it.
        EXPECT_LT(strnlen(buffer, sizeof buffer), sizeof buffer);
    }
}

TEST(XmlStringReader, HoldsValuesLongerThanTheItemBuffer) {
    // Far above the 4096 bytes at which next_item overflows, so the value cannot have come through
    // it.
    std::string long_value(100000, 'v');
    ElementDoc doc("<s>" + long_value + " &amp;</s>|");
    std::string value;
    ASSERT_TRUE(doc.parser().read_string_element("s", value));
    EXPECT_EQ(value, long_value + " &");
    EXPECT_EQ(doc.rest(), "|");

    ElementDoc empty("<s/>");
    value = "old";
    ASSERT_TRUE(empty.parser().read_string_element("s", value));
    EXPECT_EQ(value, "");

    ElementDoc other("<t>x</t>");
    EXPECT_FALSE(other.parser().read_string_element("s", value));
}

// The record-reader pattern: a value that does not convert fails its reader,
// and skip_element then consumes the rest of that element.
TEST(XmlReaderChain, FailedValueIsSkippedAndReadingGoesOn) {
    ElementDoc doc(
        "<rec>\n  <a>12abc</a>\n  <unknown><a>5</a></unknown>\n  <b>3</b>\n"
        "  <name>n &amp; m</name>\n</rec>");
    ASSERT_TRUE(doc.parser().tag_is("rec"));
    XML_PARSER& p = doc.parser();
    int a = -1, b = -1;
    char name[16] = "";
    // Ends at two: the a whose value does not convert, and unknown. The inner a of unknown goes
    // with it, so a keeps -1 instead of becoming 5.
    int skipped = 0;
    // Tells a loop ended by the closing tag from one that ran out of input.
    bool ended = false;
    while (!p.next_item()) {
        if (p.tag_is("/rec")) {
            ended = true;
            break;
        }
        if (p.read_int_element("a", a)) continue;
        if (p.read_int_element("b", b)) continue;
        if (p.read_text_element("name", name, sizeof name)) continue;
        ++skipped;
        // A failed reader may already have read the value: for 12abc just the end tag is left to
        // consume here.
        p.skip_element(p.item, false, "test");
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, 3);
    EXPECT_STREQ(name, "n & m");
    EXPECT_EQ(skipped, 2);
}

}  // namespace
