#include "support/text_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "support/mfile.h"
#include "tests/common/scratch_file.h"

namespace {

TEST(TextStreamRead, TextBytesUntilTheTerminatingNul) {
    const char text[] = "a\xff";
    TEXT_STREAM s;
    s.bind_text(text);
    EXPECT_EQ(s.next_char(), 'a');
    EXPECT_EQ(s.next_char(), 0xFF);
    EXPECT_EQ(s.next_char(), EOF);
    EXPECT_EQ(s.next_char(), EOF);
    s.put_back(EOF);
    EXPECT_EQ(s.read_cursor, text + 2);
    s.put_back(0xFF);
    EXPECT_EQ(s.next_char(), 0xFF);
}

TEST(TextStreamRead, FileEndsAtANulByte) {
    SCRATCH_FILE f(std::string("a\xff\0b", 4));
    ASSERT_NE(f.get(), nullptr);
    TEXT_STREAM s;
    s.bind_file(f.get());
    EXPECT_EQ(s.next_char(), 'a');
    EXPECT_EQ(s.next_char(), 0xFF);
    s.put_back(0xFF);
    EXPECT_EQ(s.next_char(), 0xFF);
    EXPECT_EQ(s.next_char(), EOF);
    EXPECT_EQ(s.next_char(), EOF) << "the bytes after the NUL stay unread";
}

TEST(TextStreamRead, TextLinesNeedTheirNewline) {
    TEXT_STREAM s;
    s.bind_text("one\nabcdefgh\nlast");
    char line[5];
    ASSERT_TRUE(s.read_line(line, sizeof line));
    EXPECT_STREQ(line, "one\n");
    ASSERT_TRUE(s.read_line(line, sizeof line));
    EXPECT_STREQ(line, "abcd");
    EXPECT_FALSE(s.read_line(line, sizeof line));
    EXPECT_STREQ(s.read_cursor, "last");
}

TEST(TextStreamRead, FileLinesAreFgets) {
    SCRATCH_FILE f("one\nabcdefgh\nlast");
    ASSERT_NE(f.get(), nullptr);
    TEXT_STREAM s;
    s.bind_file(f.get());
    char line[5];
    const char* expected[] = {"one\n", "abcd", "efgh", "\n", "last"};
    for (const char* e : expected) {
        ASSERT_TRUE(s.read_line(line, sizeof line));
        EXPECT_STREQ(line, e);
    }
    EXPECT_FALSE(s.read_line(line, sizeof line));
}

TEST(TextStreamPrint, BufferIsFilledUpToItsCapacity) {
    std::unique_ptr<char[]> buffer(new char[16]);  // exact size, for ASan
    buffer[0] = 'x';
    TEXT_STREAM s;
    s.bind_buffer(buffer.get(), 16);
    EXPECT_STREQ(buffer.get(), "");
    EXPECT_EQ(s.print("%s", "0123456789"), 10);
    EXPECT_EQ(s.print("%s-%d", "abcdef", 7), 8);
    EXPECT_STREQ(buffer.get(), "0123456789abcde");
    EXPECT_EQ(s.print("more"), 4);
    EXPECT_STREQ(buffer.get(), "0123456789abcde");
}

TEST(TextStreamPrint, FileAndMemoryFileTargets) {
    SCRATCH_FILE f("");
    ASSERT_NE(f.get(), nullptr);
    TEXT_STREAM s;
    s.bind_file(f.get());
    EXPECT_EQ(s.print("<a>%d</a>\n", 42), 10);
    rewind(f.get());
    char line[32];
    ASSERT_NE(fgets(line, sizeof line, f.get()), nullptr);
    EXPECT_STREQ(line, "<a>42</a>\n");

    MFILE m;
    s.bind_mfile(m);
    EXPECT_EQ(s.print("<b>%s</b>", "x"), 8);
    EXPECT_EQ(s.print("%.1f", 2.5), 3);
    EXPECT_STREQ(m.data, "<b>x</b>2.5");
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.print("%100000d", 1), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.length, 11);
}

TEST(TextStreamPrint, UnboundStreamWritesNothing) {
    TEXT_STREAM s;
    EXPECT_EQ(s.print("x"), -1);
}

}  // namespace
