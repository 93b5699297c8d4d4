#include "support/mfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "support/error_codes.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

namespace {

class MfileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

    std::string path(const char* name) const { return dir_.file(name); }

    TempDir dir_{"kelp_mfile"};
};

TEST_F(MfileTest, WriteCopiesBytesAsTheyAre) {
    MFILE m;
    const char items[] = "ab\0dEFGHijkl";
    EXPECT_EQ(m.write(items, 4, 3), 3u);
    EXPECT_EQ(m.length, 12);
    EXPECT_EQ(memcmp(m.data, items, 12), 0);
    EXPECT_EQ(m.data[12], 0);
    EXPECT_EQ(m.puts("mn"), 2);
    EXPECT_EQ(m._putchar('\xe9'), static_cast<signed char>('\xe9'));
    EXPECT_EQ(m.length, 15);
    EXPECT_EQ(std::string(m.data, 16), std::string("ab\0dEFGHijklmn\xe9\0", 16));
}

TEST_F(MfileTest, FormattedTextMustStayUnder100000Bytes) {
    MFILE m;
    std::string fits(99999, 'f');
    EXPECT_EQ(m.print("%s", fits.c_str()), 99999);
    EXPECT_EQ(m.length, 99999);

    testing::internal::CaptureStderr();
    EXPECT_EQ(m.print("%s%s", fits.c_str(), "!"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: buffer too small in MFILE::vprintf()\n"
              "ERROR: format: %s%s\n"
              "ERROR: k=100000, BUFSIZE=100000\n");
    EXPECT_EQ(m.length, 99999);
    EXPECT_EQ(m.data[99999], 0);
}

TEST_F(MfileTest, FormattingMayQuoteItsOwnText) {
    MFILE m;
    m.puts("abc");
    EXPECT_EQ(m.print("%s%s", m.data, m.data), 6);
    EXPECT_STREQ(m.data, "abcabcabc");
}

TEST_F(MfileTest, TextCollectedBeforeOpeningIsWrittenAtTheFlush) {
    MFILE m;
    EXPECT_EQ(m.file_position(), -1);
    m.print("<a>%d</a>\n", 1);
    ASSERT_EQ(m.open_file(path("state.xml").c_str(), "w"), 0);
    m.puts("<b/>\n");
    EXPECT_EQ(m.file_position(), 0);
    EXPECT_EQ(m.flush_to_file(), 0);
    EXPECT_EQ(m.length, 0);
    EXPECT_EQ(m.file_position(), 14);
    EXPECT_EQ(read_file(path("state.xml")), "<a>1</a>\n<b/>\n");
    m.puts("more\n");
    EXPECT_EQ(m.close_file(), 0);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.file, nullptr);
    EXPECT_EQ(read_file(path("state.xml")), "<a>1</a>\n<b/>\nmore\n");
}

TEST_F(MfileTest, ClosedFileCanBeOpenedAgain) {
    MFILE m;
    EXPECT_EQ(m.close_file(), 0);
    EXPECT_EQ(m.data, nullptr);
    m.puts("kept");  // appending without a buffer allocates one
    EXPECT_STREQ(m.data, "kept");
    EXPECT_EQ(m.close_file(), 0);
    ASSERT_EQ(m.open_file(path("again.xml").c_str(), "w"), 0);
    ASSERT_NE(m.data, nullptr);
    EXPECT_EQ(m.length, 0);
    EXPECT_STREQ(m.data, "");
    m.puts("x");
    EXPECT_EQ(m.close_file(), 0);
    EXPECT_EQ(read_file(path("again.xml")), "x");
}

TEST_F(MfileTest, OpenFailureIsReported) {
    write_file(path("plain"), "not a directory");
    MFILE m;
    EXPECT_EQ(m.open_file(path("plain/inside.xml").c_str(), "w"), E_FILE_OPEN);
    EXPECT_EQ(m.file, nullptr);
    EXPECT_EQ(m.file_position(), -1);
}

TEST_F(MfileTest, WriteFlushAndSyncFailuresDiscardTheText) {
    struct {
        const char* device;
        size_t bytes;
        int flush_result;
        int close_result;  // after one more byte
    } const cases[] = {
        {"/dev/full", 10, E_FLUSH_CALL, E_FLUSH_CALL},
        {"/dev/full", 1000000, E_FILE_WRITE, E_FLUSH_CALL},
        {"/dev/null", 10, E_SYNC_CALL, E_SYNC_CALL},
    };
    for (const auto& c : cases) {
        if (access(c.device, W_OK) != 0) GTEST_SKIP() << c.device << " is not available";
        MFILE m;
        ASSERT_EQ(m.open_file(c.device, "w"), 0);
        std::string text(c.bytes, 't');
        m.write(text.data(), 1, text.size());
        EXPECT_EQ(m.flush_to_file(), c.flush_result) << c.device << " " << c.bytes;
        EXPECT_EQ(m.length, 0);
        EXPECT_STREQ(m.data, "");
        m.puts("y");
        EXPECT_EQ(m.close_file(), c.close_result) << c.device << " " << c.bytes;
    }
}

TEST_F(MfileTest, FlushWithoutAFileIsAWriteError) {
    MFILE m;
    m.puts("lost");
    EXPECT_EQ(m.flush_to_file(), E_FILE_WRITE);
    EXPECT_EQ(m.length, 0);
}

TEST_F(MfileTest, AppendThatCannotBeHeldEndsTheProcess) {
    EXPECT_EXIT(
        {
            MFILE m;
            m.puts("ab");
            m.write("", 1, SIZE_MAX / 2);
        },
        testing::ExitedWithCode(1),
        "ERROR: realloc\\(\\) failed in MFILE::write\\(\\); len 2 size 1 nitems [0-9]+");
}

}  // namespace
