/*
 * Checks the init_data.xml writer and reader, first as a round trip and then each by itself.
 * Records go through a scratch file, and the reading helper also captures standard error, so a
 * test can check the result code, the fields and the messages together. The fields differ in how
 * they are escaped, decoded and defaulted, and the two directions are not exact mirrors; the
 * single tests pin those differences down.
 */
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "initdata/app_init_data.h"
#include "support/error_codes.h"
#include "tests/initdata/init_data_fixture.h"
#include "tests/initdata/sample_records.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Uses EXPECT for the write because ASSERT needs a function that returns void. The flush moves
// buffered output into the file before its content is read back.
std::string written_init_data(const APP_INIT_DATA& aid) {
    SCRATCH_FILE file;
    EXPECT_EQ(0, write_init_data_file(file.get(), aid));
    fflush(file.get());
    return file.content();
}

// The reader skips unknown elements without a word, so an empty message text does not prove that
// each element was recognised; the field comparison does that.
TEST(InitDataFile, RoundTripKeepsEveryFieldTheFormatCarries) {
    APP_INIT_DATA written;
    fill_sample(written);
    std::string text = written_init_data(written);

    APP_INIT_DATA read;
    std::string messages;
    ASSERT_EQ(0, read_init_data(text, read, messages)) << text;
    EXPECT_EQ("", messages);
    expect_same(written, read);
}

// The writer puts its own element around the stored text even if that text already has one. The
// reader keeps a start tag, a newline, the raw content and an end tag, which explains the blank
// line. Its copy ends at the first end tag it meets, so the text read back has two start tags and
// one end tag.
TEST(InitDataFile, ProjectPreferencesComeBackNestedOneLevelDeeper) {
    APP_INIT_DATA written;
    written.project_preferences = strdup("<project_preferences>\n<color>blue</color>\n</project_preferences>\n");
    std::string text = written_init_data(written);
    EXPECT_THAT(text, HasSubstr("<project_preferences>\n<project_preferences>\n<color>blue</color>\n"
                                "</project_preferences>\n</project_preferences>\n"));

    APP_INIT_DATA read;
    std::string messages;
    ASSERT_EQ(0, read_init_data(text, read, messages));
    ASSERT_NE(nullptr, read.project_preferences);
    EXPECT_STREQ("<project_preferences>\n\n<project_preferences>\n<color>blue</color>\n"
                 "</project_preferences>\n",
                 read.project_preferences);
}

// Fixes the order of the elements and the treatment of special characters: user_name is escaped,
// wu_name is written as stored. Numbers are written even when they are 0.
TEST(InitDataFile, WriterFormat) {
    APP_INIT_DATA aid;
    aid.major_version = 7;
    aid.userid = 12;
    strcpy(aid.user_name, "a<b&c");
    strcpy(aid.wu_name, "w<&");
    aid.using_sandbox = true;
    aid.app_files = {"one", "two"};
    std::string text = written_init_data(aid);

    EXPECT_EQ(0u, text.find("<app_init_data>\n<major_version>7</major_version>\n"
                            "<minor_version>0</minor_version>\n<release>0</release>\n"
                            "<app_version>0</app_version>\n<userid>12</userid>\n"
                            "<teamid>0</teamid>\n<hostid>0</hostid>\n"
                            "<user_name>a&lt;b&amp;c</user_name>\n"
                            "<wu_name>w<&</wu_name>\n<shm_key>0</shm_key>\n<slot>0</slot>\n"));
    // Empty optional texts are left out; gpu_type is always written.
    for (const char* tag : {"<app_name>", "<symstore>", "<acct_mgr_url>", "<team_name>",
                            "<project_dir>", "<velix_dir>", "<authenticator>", "<result_name>",
                            "<project_preferences>"}) {
        EXPECT_THAT(text, Not(HasSubstr(tag)));
    }
    EXPECT_THAT(text, HasSubstr("<using_sandbox>1</using_sandbox>\n"));
    EXPECT_THAT(text, HasSubstr("<fraction_done_end>0.000000</fraction_done_end>\n<gpu_type></gpu_type>\n"
                                "<gpu_device_num>-1</gpu_device_num>\n"));
    // The three nested records follow each other in a fixed order, with the app files after them.
    EXPECT_THAT(text, HasSubstr("<vbox_window>0</vbox_window>\n<host_info>\n"));
    EXPECT_THAT(text, HasSubstr("</host_info>\n<proxy_info>\n"));
    EXPECT_THAT(text, HasSubstr("</proxy_info>\n<global_preferences>\n"));
    // Position plus length must equal the size of the text, which proves that nothing follows the
    // closing tag.
    size_t tail = text.find("</global_preferences>\n<app_file>one</app_file>\n"
                            "<app_file>two</app_file>\n</app_init_data>\n");
    ASSERT_NE(std::string::npos, tail);
    EXPECT_EQ(text.size(), tail + strlen("</global_preferences>\n<app_file>one</app_file>\n"
                                         "<app_file>two</app_file>\n</app_init_data>\n"));
}

// One damaged input with its result, its message and the user id left behind.
struct MESSAGE_CASE {
    const char* name;
    const char* content;
    int result;
    const char* message;  // expected on standard error, after the time stamp
    int userid;           // after reading; 99 means "not cleared"
};

void PrintTo(const MESSAGE_CASE& c, std::ostream* os) { *os << c.name; }

// The user id shows how far reading came. The record is cleared once the root tag has been found,
// so without a root the 99 set by the test remains, and without an end tag the 5 already read
// remains. Stray text between elements is reported, yet reading goes on and the result is 0.
const MESSAGE_CASE message_cases[] = {
    {"missing_root", "<other_root>\n<userid>5</userid>\n</other_root>\n", E_XML_SYNTAX,
     ": no start tag in app init data\n", 99},
    {"text_before_root", "junk<app_init_data></app_init_data>", E_XML_SYNTAX,
     ": no start tag in app init data\n", 99},
    {"missing_end_tag", "<app_init_data>\n<userid>5</userid>\n", E_XML_SYNTAX,
     ": parse_init_data_file: no end tag\n", 5},
    {"stray_text", "<app_init_data>\nhello there\n<userid>5</userid>\n</app_init_data>\n", 0,
     ": unexpected text in init_data.xml: hello there\n", 5},
};

class InitDataMessages : public testing::TestWithParam<MESSAGE_CASE> {};

TEST_P(InitDataMessages, ReportsTheCaseOnStandardError) {
    const MESSAGE_CASE& c = GetParam();
    APP_INIT_DATA aid;
    // A value that neither clearing nor any of the inputs produces, so an untouched record can be
    // recognised.
    aid.userid = 99;
    std::string messages;
    EXPECT_EQ(c.result, read_init_data(c.content, aid, messages));
    EXPECT_THAT(messages, HasSubstr(c.message));
    // One message, stamped "%d-%b-%Y %H:%M:%S".
    EXPECT_EQ(strlen("01-Jan-2026 00:00:00") + strlen(c.message), messages.size()) << messages;
    EXPECT_EQ(c.userid, aid.userid);
}

INSTANTIATE_TEST_SUITE_P(Cases, InitDataMessages, testing::ValuesIn(message_cases),
                         [](const testing::TestParamInfo<MESSAGE_CASE>& info) {
                             return std::string(info.param.name);
                         });

// A file without fraction_done_end reads as 1, while a new or cleared record has 0, so the reader
// must set the 1 after its own clearing. The start value of 0.5 is cleared by the same read. An
// XML declaration before the root is accepted.
TEST(InitDataFile, ReaderSetsFractionDoneEndToOneClearSetsZero) {
    APP_INIT_DATA aid;
    EXPECT_EQ(0, aid.fraction_done_end);
    aid.fraction_done_start = 0.5;
    std::string messages;
    ASSERT_EQ(0, read_init_data("<?xml version=\"1.0\"?>\n<app_init_data>\n</app_init_data>\n", aid,
                                messages));
    EXPECT_EQ(0, aid.fraction_done_start);
    EXPECT_EQ(1, aid.fraction_done_end);
    aid.clear();
    EXPECT_EQ(0, aid.fraction_done_end);
}

// For these two names a doubly escaped ampersand, as in Tom and Jerry, first becomes an entity and
// then the plain character. app_name is decoded once, so the same input keeps one entity in it.
TEST(InitDataFile, UserAndTeamNamesAreDecodedTwice) {
    APP_INIT_DATA aid;
    std::string messages;
    ASSERT_EQ(0, read_init_data("<app_init_data>\n"
                                "<user_name>Tom &amp;amp; Jerry</user_name>\n"
                                "<team_name>R&amp;lt;D</team_name>\n"
                                "<app_name>x&amp;amp;y</app_name>\n"
                                "</app_init_data>\n",
                                aid, messages));
    EXPECT_STREQ("Tom & Jerry", aid.user_name);
    EXPECT_STREQ("R<D", aid.team_name);
    EXPECT_STREQ("x&amp;y", aid.app_name);
}

// The unknown element contains another of the same name and a userid, and all of it is passed over
// in silence. app_file elements are treated alike: the writer produces them, but reading leaves
// app_files empty.
TEST(InitDataFile, UnknownElementsAndAppFilesAreSkippedSilently) {
    APP_INIT_DATA aid;
    std::string messages;
    ASSERT_EQ(0, read_init_data("<app_init_data>\n"
                                "<future_field><userid>1</userid><future_field>x</future_field>"
                                "</future_field>\n"
                                "<app_file>vm_image.vdi</app_file>\n"
                                "<self_closing/>\n"
                                "<userid>5</userid>\n"
                                "</app_init_data>\n",
                                aid, messages));
    EXPECT_EQ("", messages);
    EXPECT_EQ(5, aid.userid);
    EXPECT_TRUE(aid.app_files.empty());
}

// A number must be valid as a whole: 1.5 is not cut to 1 for an integer field, so gpu_device_num
// keeps its default of -1. A hexadecimal prefix is understood, so 0x10 gives 16.
TEST(InitDataFile, ElementsOfTheWrongTypeLeaveTheirDefault) {
    APP_INIT_DATA aid;
    std::string messages;
    ASSERT_EQ(0, read_init_data("<app_init_data>\n"
                                "<slot>three</slot>\n<gpu_device_num>1.5</gpu_device_num>\n"
                                "<hostid>0x10</hostid>\n"
                                "</app_init_data>\n",
                                aid, messages));
    EXPECT_EQ(0, aid.slot);
    EXPECT_EQ(-1, aid.gpu_device_num);
    EXPECT_EQ(16, aid.hostid);
}

// An error inside the nested record goes straight to the caller. The message about a missing end
// tag belongs to the outer reader and is not printed here, and what was read until then is kept.
TEST(InitDataFile, GlobalPreferencesErrorIsReturned) {
    APP_INIT_DATA aid;
    std::string messages;
    EXPECT_EQ(E_XML_SYNTAX,
              read_init_data("<app_init_data>\n<global_preferences>\n<max_cpus>3</max_cpus>\n",
                             aid, messages));
    EXPECT_EQ(3, aid.global_preferences.max_cpus);
    EXPECT_EQ("", messages);
}

// The pointer is not set until the whole element has been read, so after a failure it is still
// null and no partial text is left.
TEST(InitDataFile, ProjectPreferencesWithoutEndTagFail) {
    APP_INIT_DATA aid;
    std::string messages;
    EXPECT_EQ(E_XML_SYNTAX,
              read_init_data("<app_init_data>\n<project_preferences>\n<a>1</a>\n", aid, messages));
    EXPECT_EQ(nullptr, aid.project_preferences);
}

// The later element replaces the earlier text and is not appended to it.
TEST(InitDataFile, ASecondProjectPreferencesElementReplacesTheFirst) {
    APP_INIT_DATA aid;
    std::string messages;
    ASSERT_EQ(0, read_init_data("<app_init_data>\n"
                                "<project_preferences>\n<a>1</a>\n</project_preferences>\n"
                                "<project_preferences>\n<b>2</b>\n</project_preferences>\n"
                                "</app_init_data>\n",
                                aid, messages));
    ASSERT_NE(nullptr, aid.project_preferences);
    EXPECT_STREQ("<project_preferences>\n\n<b>2</b>\n</project_preferences>\n",
                 aid.project_preferences);
}

}  // namespace
