#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/error_codes.h"
#include "support/proc_util.h"
#include "support_test_helpers.h"

namespace {

class ReadFile : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        for (int i = 0; i < 5000; i++) content += static_cast<char>('a' + i * 7 % 26);
        write_file(dir.file("five_thousand"), content);
    }

    TempDir dir;
    std::string content;
};

TEST_F(ReadFile, WholeHeadOrTail) {
    const struct {
        size_t max_length;
        bool tail;
        size_t start, length;
    } cases[] = {
        {0, false, 0, 5000},    {0, true, 0, 5000},       {1000, true, 4000, 1000}, {1000, false, 0, 1000},
        {5000, true, 0, 5000},  {6000, true, 0, 5000},    {1, true, 4999, 1},
    };
    std::string path = dir.file("five_thousand");
    for (const auto& c : cases) {
        std::string text = "stale";
        EXPECT_EQ(0, read_file_to_string(path.c_str(), text, c.max_length, c.tail));
        EXPECT_EQ(content.substr(c.start, c.length), text) << c.max_length << " " << c.tail;
    }
}

// The tail of a file beyond 4 GB (sparse: it costs no disk space) is
// reached also by a 32-bit build.
TEST_F(ReadFile, TailOfAHugeFile) {
    std::string path = dir.file("huge");
    int fd = open64(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(3, pwrite64(fd, "xyz", 3, 5000000000LL - 3));
    close(fd);
    std::string out;
    EXPECT_EQ(0, read_file_to_string(path.c_str(), out, 3, true));
    EXPECT_EQ("xyz", out);
}

// A file's end says where it ends and which file it came from, so that a
// reader can tell new bytes from a file replaced by another; a huge file's
// offset survives a 32-bit build.
TEST_F(ReadFile, EndOfAFileWithItsOffsetAndIdentity) {
    std::string path = dir.file("five_thousand");
    FILE_END end;
    ASSERT_EQ(0, read_file_end(path.c_str(), 1000, end));
    EXPECT_EQ(content.substr(4000), end.bytes);
    EXPECT_EQ(5000u, end.end);

    std::string other = dir.file("other");
    write_file(other, std::string("x\0y", 3));
    ASSERT_EQ(0, rename(other.c_str(), path.c_str()));
    FILE_END replaced;
    ASSERT_EQ(0, read_file_end(path.c_str(), 1000, replaced));
    EXPECT_EQ(std::string("x\0y", 3), replaced.bytes);
    EXPECT_EQ(3u, replaced.end);
    EXPECT_NE(end.inode, replaced.inode);

    int fd = open64(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(3, pwrite64(fd, "xyz", 3, 5000000000LL - 3));
    close(fd);
    ASSERT_EQ(0, read_file_end(path.c_str(), 2, replaced));
    EXPECT_EQ("yz", replaced.bytes);
    EXPECT_EQ(5000000000ull, replaced.end);

    EXPECT_EQ(E_ABSENT, read_file_end(dir.file("missing").c_str(), 10, replaced));
    EXPECT_TRUE(replaced.bytes.empty());
}

TEST_F(ReadFile, BufferIsTerminatedAndStringStopsAtNul) {
    write_file(dir.file("with_nul"), std::string("ab\0cd", 5));
    char* text = nullptr;
    ASSERT_EQ(0, read_file_to_buffer(dir.file("with_nul").c_str(), text, 0, false));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(0, memcmp(text, "ab\0cd\0", 6));
    free(text);

    std::string out;
    EXPECT_EQ(0, read_file_to_string(dir.file("with_nul").c_str(), out, 0, false));
    EXPECT_EQ("ab", out);
    EXPECT_EQ(0, read_file_bytes(dir.file("with_nul").c_str(), out, 4, true));
    EXPECT_EQ(std::string("b\0cd", 4), out);

    write_file(dir.file("empty"), "");
    out = "stale";
    EXPECT_EQ(0, read_file_to_string(dir.file("empty").c_str(), out, 10, true));
    EXPECT_EQ("", out);
}

TEST_F(ReadFile, FailuresLeaveTheStringEmpty) {
    std::string out = "stale";
    EXPECT_EQ(E_ABSENT, read_file_to_string(dir.file("missing").c_str(), out, 0, false));
    EXPECT_EQ("", out);

    // A socket exists but cannot be opened as a file, for root too.
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string path = dir.file("socket");
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(0, bind(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)));
    out = "stale";
    EXPECT_EQ(E_FILE_OPEN, read_file_to_string(path.c_str(), out, 0, false));
    EXPECT_EQ("", out);
    close(sock);
}

}  // namespace
