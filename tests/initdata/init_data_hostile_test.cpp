// Damaged and hostile init_data.xml files: each gives its result code and
// message and nothing else (the sanitizer build checks for overruns).
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "initdata/app_init_data.h"
#include "support/error_codes.h"
#include "tests/initdata/init_data_fixture.h"
#include "tests/initdata/sample_records.h"

namespace {

using ::testing::HasSubstr;

// Both texts omit the time stamp and the newline, as they are searched for within the message.
const char NO_START[] = "no start tag in app init data";
const char NO_END[] = "parse_init_data_file: no end tag";

// A complete file from the sample record. The truncated cases cut their input from it, so they
// follow the format when it changes.
std::string sample_file() {
    APP_INIT_DATA aid;
    fill_sample(aid);
    SCRATCH_FILE file;
    write_init_data_file(file.get(), aid);
    fflush(file.get());
    return file.content();
}

// The seed is fixed and the generator's sequence is set by the C++ standard, so each run gets the
// same bytes. 1 + r % 255 gives 1 to 255 and leaves out zero, which would end the input early and
// has its own case.
std::string binary_bytes(size_t n) {
    std::mt19937 random(20261222);
    std::string bytes(n, 0);
    for (char& b : bytes) b = static_cast<char>(1 + random() % 255);
    return bytes;
}

// With depth 2 and closed set this gives two start tags followed by two end tags; otherwise the
// elements stay open.
std::string nested(const std::string& tag, int depth, bool closed) {
    std::string text;
    for (int i = 0; i < depth; i++) text += "<" + tag + ">";
    if (closed) {
        for (int i = 0; i < depth; i++) text += "</" + tag + ">";
    }
    return text;
}

// Objects of one file are initialised from top to bottom, so these have to stay above the
// instantiation that calls hostile_cases.
const std::string TEN_MB(10 * 1024 * 1024, 'v');
const std::string LONG_NAME(300, 't');
// The zero byte sits inside the text, so its length must come from sizeof less the final
// terminator; a plain conversion to a string would stop at the zero byte.
const char WITH_NUL[] = "<userid>5</userid>\0</app_init_data>\n";

struct HOSTILE_CASE {
    const char* name;
    std::string content;
    int result;
    const char* message;  // "" for none
    int userid;           // after reading
};

// Prints the name alone, which keeps contents of ten megabytes out of the failure output.
void PrintTo(const HOSTILE_CASE& c, std::ostream* os) { *os << c.name; }

// The userid in the common ending comes after the damage. A result of 5 means that the reader got
// past it, 0 that it stopped after clearing the record, 99 that it found no root, and 1234 is the
// sample's own id. An oversized value inside a known element is dropped and reading goes on,
// whereas an oversized tag or free text ends it with an error.
std::vector<HOSTILE_CASE> hostile_cases() {
    const std::string root = "<app_init_data>\n";
    const std::string end = "<userid>5</userid>\n</app_init_data>\n";
    // Cutting five characters off the end leaves the closing root tag broken in the middle of its
    // name.
    std::string sample = sample_file();
    return {
        {"empty", "", E_XML_SYNTAX, NO_START, 99},
        {"truncated_in_host_info", sample.substr(0, sample.find("<p_model>")), E_XML_SYNTAX, NO_END,
         1234},
        {"truncated_in_a_tag", sample.substr(0, sample.size() - 5), E_XML_SYNTAX, NO_END, 1234},
        {"binary", binary_bytes(65536), E_XML_SYNTAX, NO_START, 99},
        {"binary_after_root", root + binary_bytes(65536), E_XML_SYNTAX, NO_END, 0},
        {"nul_byte_ends_input", root + std::string(WITH_NUL, sizeof(WITH_NUL) - 1), E_XML_SYNTAX,
         NO_END, 5},
        {"deeply_nested_unknown", root + nested("deep", 100000, true) + end, 0, "", 5},
        {"deeply_nested_unclosed", root + nested("deep", 100000, false) + end, E_XML_SYNTAX, NO_END,
         0},
        {"deeply_nested_in_host_info",
         root + "<host_info>" + nested("deep", 100000, true) + "</host_info>\n" + end, 0, "", 5},
        {"deeply_nested_in_preferences",
         root + "<global_preferences>" + nested("deep", 100000, true) + "</global_preferences>\n" +
             end,
         0, "", 5},
        {"ten_mb_text_value", root + "<app_name>" + TEN_MB + "</app_name>\n" + end, 0, "", 5},
        {"ten_mb_velix_dir", root + "<velix_dir>" + TEN_MB + "</velix_dir>\n" + end, 0, "", 5},
        {"ten_mb_number", root + "<slot>" + TEN_MB + "</slot>\n" + end, 0, "", 5},
        // The host record passes over what it cannot read item by item, so
        // the rest of the value reaches the outer reader as an oversized item.
        {"ten_mb_in_host_info",
         root + "<host_info><p_model>" + TEN_MB + "</p_model></host_info>\n" + end, E_XML_SYNTAX,
         NO_END, 0},
        {"ten_mb_free_text", root + TEN_MB + end, E_XML_SYNTAX, NO_END, 0},
        {"ten_mb_project_preferences",
         root + "<project_preferences>\n" + TEN_MB + "\n</project_preferences>\n" + end, 0, "", 5},
        {"long_tag_name", root + "<" + LONG_NAME + ">x</" + LONG_NAME + ">\n" + end, E_XML_SYNTAX,
         NO_END, 0},
        {"long_root_tag", "<" + LONG_NAME + ">\n" + end, E_XML_SYNTAX, NO_START, 99},
        {"long_tag_in_preferences",
         root + "<global_preferences><" + LONG_NAME + ">1</" + LONG_NAME +
             "></global_preferences>\n" + end,
         E_XML_SYNTAX, "", 0},
    };
}

class HostileInitData : public testing::TestWithParam<HOSTILE_CASE> {};

TEST_P(HostileInitData, GivesTheDocumentedResult) {
    const HOSTILE_CASE& c = GetParam();
    APP_INIT_DATA aid;
    aid.userid = 99;
    std::string messages;
    EXPECT_EQ(c.result, read_init_data(c.content, aid, messages));
    // An empty expected message demands silence on standard error, not just the absence of a known
    // text.
    if (c.message[0]) {
        EXPECT_THAT(messages, HasSubstr(c.message));
    } else {
        EXPECT_EQ("", messages);
    }
    EXPECT_EQ(c.userid, aid.userid);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileInitData, testing::ValuesIn(hostile_cases()),
                         [](const testing::TestParamInfo<HOSTILE_CASE>& info) {
                             return std::string(info.param.name);
                         });

// The expected length adds up the parts of the stored text: start tag, the newline put in by the
// reader, the newline from the file, the ten megabytes, one more newline, and the end tag with its
// newline.
TEST(HostileInitData, HugeProjectPreferencesAreKeptWhole) {
    SCRATCH_FILE file;
    file.set("<app_init_data>\n<project_preferences>\n" + TEN_MB +
             "\n</project_preferences>\n</app_init_data>\n");
    APP_INIT_DATA aid;
    ASSERT_EQ(0, parse_init_data_file(file.get(), aid));
    ASSERT_NE(nullptr, aid.project_preferences);
    EXPECT_EQ(strlen("<project_preferences>\n\n") + TEN_MB.size() + 1 +
                  strlen("</project_preferences>\n"),
              strlen(aid.project_preferences));
}

// A strlen below the size of the array shows that a terminator lies within the field. The test
// leaves open whether a long value is cut or dropped, and covers fields of both the outer and the
// host record.
TEST(HostileInitData, OverlongTextValuesLeaveTerminatedFields) {
    std::string long_value(300, 'n');
    std::string long_features(2000, 'F');
    SCRATCH_FILE file;
    file.set("<app_init_data>\n<user_name>" + long_value + "</user_name>\n<host_info>\n<p_features>" +
             long_features + "</p_features>\n<host_cpid>" + long_value +
             "</host_cpid>\n</host_info>\n</app_init_data>\n");
    APP_INIT_DATA aid;
    ASSERT_EQ(0, parse_init_data_file(file.get(), aid));
    EXPECT_LT(strlen(aid.user_name), sizeof(aid.user_name));
    EXPECT_LT(strlen(aid.host_info.p_features), sizeof(aid.host_info.p_features));
    EXPECT_LT(strlen(aid.host_info.host_cpid), sizeof(aid.host_info.host_cpid));
}

}  // namespace
