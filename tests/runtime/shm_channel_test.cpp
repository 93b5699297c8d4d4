/*
 * Checks the message channels shared by client and runtime, then the calls that map the memory
 * they live in. The channel tests work on plain objects in this process: send fills an empty
 * channel, receive empties it, and force replaces whatever is waiting. The segment tests map one
 * segment twice and pass a message from one mapping to the other, standing in for two processes.
 * File-backed segments live in a fresh slot directory, while the System V test uses a key made
 * from the process id and must remove its segment itself.
 */
#include "runtime/shm_channel.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "runtime_fixture.h"
#include "support/error_codes.h"

namespace {

TEST(ShmChannelLayout, ChannelsSitAtFixedOffsets) {
    struct CHANNEL_OFFSET {
        size_t offset;
        // A pointer to member, so one loop can run the same checks on each channel of the area.
        SHM_CHANNEL SHM_AREA::*channel;
    };
    // Channels are 1024 bytes apart, so status_out, sixth in the table, starts at 5 * 1024 = 5120,
    // and the eight together fill 8192 bytes. Both sides map the same bytes, so moving a channel
    // would break a peer built with the old layout.
    const CHANNEL_OFFSET table[] = {
        {0, &SHM_AREA::control_in},      {1024, &SHM_AREA::spare_channel_1}, {2048, &SHM_AREA::spare_channel_2},
        {3072, &SHM_AREA::graphics_out}, {4096, &SHM_AREA::heartbeat_in},    {5120, &SHM_AREA::status_out},
        {6144, &SHM_AREA::trickle_out},  {7168, &SHM_AREA::trickle_in},
    };
    // The area is laid over a raw array so that single bytes can be checked by offset; alignas
    // makes the array a suitable address for the struct.
    alignas(SHM_AREA) unsigned char bytes[8192] = {};
    SHM_AREA* area = reinterpret_cast<SHM_AREA*>(bytes);
    for (const CHANNEL_OFFSET& row : table) {
        SCOPED_TRACE(row.offset);
        EXPECT_TRUE((area->*row.channel).send("ab"));
        // Flag byte first, then the NUL-terminated text.
        EXPECT_EQ(1, bytes[row.offset]);
        EXPECT_EQ('a', bytes[row.offset + 1]);
        EXPECT_EQ('b', bytes[row.offset + 2]);
        EXPECT_EQ(0, bytes[row.offset + 3]);
    }
    // All eight channels are still full here, so reset has both flags and texts to clear.
    area->reset();
    for (unsigned char b : bytes) ASSERT_EQ(0, b);
}

TEST(ShmChannel, FullChannelRefusesSendAndKeepsEarlierMessage) {
    SHM_CHANNEL channel = {};
    char buffer[SHM_TEXT_SIZE];
    EXPECT_FALSE(channel.has_message());
    EXPECT_TRUE(channel.send("<suspend/>"));
    EXPECT_TRUE(channel.has_message());
    EXPECT_FALSE(channel.send("<resume/>"));
    ASSERT_TRUE(channel.receive(buffer));
    EXPECT_STREQ("<suspend/>", buffer);
    // Taking the message clears the flag, and that is what lets the next send succeed.
    EXPECT_EQ(0, channel.full);
    EXPECT_TRUE(channel.send("<resume/>"));
    ASSERT_TRUE(channel.receive(buffer));
    EXPECT_STREQ("<resume/>", buffer);
}

TEST(ShmChannel, ReceiveFromEmptyChannelLeavesBufferUntouched) {
    SHM_CHANNEL channel = {};
    char buffer[SHM_TEXT_SIZE] = "untouched";
    EXPECT_FALSE(channel.receive(buffer));
    EXPECT_STREQ("untouched", buffer);
}

TEST(ShmChannel, LongMessagesAreCutTo1022Characters) {
    SHM_CHANNEL channel = {};
    std::string long_text(2000, 'x');
    ASSERT_TRUE(channel.send(long_text.c_str()));
    // Index 1022 holds the terminator, leaving indexes 0 to 1021 for the 1022 characters kept of
    // the 2000.
    EXPECT_EQ(0, channel.text[1022]);
    char buffer[SHM_TEXT_SIZE];
    ASSERT_TRUE(channel.receive(buffer));
    EXPECT_EQ(std::string(1022, 'x'), buffer);

    // force overwrites an unread message, also cut.
    channel.send("first");
    // "first" is still unread, so send would refuse here; force replaces it.
    channel.force(long_text.c_str());
    ASSERT_TRUE(channel.receive(buffer));
    EXPECT_EQ(std::string(1022, 'x'), buffer);
}

// A peer that left a text without a terminator must not make receive read
// past the channel.
TEST(ShmChannel, UnterminatedTextFromPeerIsCut) {
    SHM_CHANNEL channel;
    // This also sets the flag byte to 'y', and receive takes that non-zero value as a waiting
    // message.
    memset(&channel, 'y', sizeof(channel));
    char buffer[SHM_TEXT_SIZE];
    ASSERT_TRUE(channel.receive(buffer));
    EXPECT_EQ(std::string(1022, 'y'), buffer);
}

using ShmSegments = SlotTest;

TEST_F(ShmSegments, AttachFileMapsExistingFileShared) {
    // Attaching takes no size, so the file must already be large enough for the whole area, here
    // eight channels of 1024 bytes.
    write_file(path("seg"), std::string(8192, '\0'));
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(0, attach_file_shmem(path("seg").c_str(), first));
    ASSERT_EQ(0, attach_file_shmem(path("seg").c_str(), second));
    ASSERT_TRUE(static_cast<SHM_AREA*>(first)->status_out.send("shared"));
    char buffer[SHM_TEXT_SIZE];
    ASSERT_TRUE(static_cast<SHM_AREA*>(second)->status_out.receive(buffer));
    EXPECT_STREQ("shared", buffer);
    EXPECT_EQ(0, detach_file_shmem(first, 8192));
    EXPECT_EQ(0, detach_file_shmem(second, 8192));
}

TEST_F(ShmSegments, AttachFileFailsOnEmptyOrMissingFile) {
    write_file(path("empty"), "");
    for (const char* name : {"empty", "missing"}) {
        SCOPED_TRACE(name);
        // Starts non-null, so the null expected afterwards shows that a failed attach clears the
        // caller's pointer.
        void* address = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_SHM_GET, attach_file_shmem(path(name).c_str(), address));
        EXPECT_EQ(nullptr, address);
    }
    // Attaching must not create the file as a side effect; that is left to create_file_shmem.
    EXPECT_FALSE(file_exists(path("missing")));
}

TEST_F(ShmSegments, CreateFileGrowsShortFileAndKeepsItsBytes) {
    write_file(path("seg"), "0123456789");
    void* address = nullptr;
    ASSERT_EQ(0, create_file_shmem(path("seg").c_str(), 8192, address));
    ASSERT_NE(nullptr, address);
    EXPECT_EQ(0, memcmp(address, "0123456789", 10));
    EXPECT_EQ(0, detach_file_shmem(address, 8192));
    // Read back after detaching: the file itself has grown from 10 to 8192 bytes with its old
    // contents in front.
    std::string contents = read_file(path("seg"));
    EXPECT_EQ(8192u, contents.size());
    EXPECT_EQ("0123456789", contents.substr(0, 10));
}

TEST_F(ShmSegments, CreatedFileIsNotWritableByOthers) {
    // With the umask cleared, the mode found below is the one the call asked for. The mask is
    // restored before the first assertion, so a failure can't leave it cleared for later tests.
    mode_t old_mask = umask(0);
    void* address = nullptr;
    int result = create_file_shmem(path("new_seg").c_str(), 4096, address);
    umask(old_mask);
    ASSERT_EQ(0, result);
    detach_file_shmem(address, 4096);
    struct stat info;
    ASSERT_EQ(0, stat(path("new_seg").c_str(), &info));
    EXPECT_EQ(0660u, info.st_mode & 0777);
    EXPECT_EQ(4096, info.st_size);
}

TEST_F(ShmSegments, CreateFileFailures) {
    void* address = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_SHM_GET, create_file_shmem(path("zero").c_str(), 0, address));
    EXPECT_EQ(nullptr, address);
    write_file(path("plain"), "x");
    address = reinterpret_cast<void*>(1);
    // A regular file can't serve as a directory, so opening this path fails whatever the user's
    // permissions.
    EXPECT_EQ(E_SHM_GET, create_file_shmem(path("plain/under_a_file").c_str(), 8192, address));
    EXPECT_EQ(nullptr, address);
}

TEST(SysvSegments, CreateAttachShowRemove) {
    // The low 24 bits come from the process id, so process 0x1234 uses key 0x4b001234 and test
    // runs side by side rarely meet.
    key_t key = static_cast<key_t>(0x4b000000 | (getpid() & 0xffffff));
    // System V segments outlive their process, so one left under this key by an aborted run is
    // cleared first.
    remove_sysv_shmem(key);
    void* created = nullptr;
    ASSERT_EQ(0, create_sysv_shmem(key, 8192, 0, created));
    void* attached = nullptr;
    ASSERT_EQ(0, attach_shmem(key, attached));
    ASSERT_TRUE(static_cast<SHM_AREA*>(created)->heartbeat_in.send("<heartbeat/>"));
    char buffer[SHM_TEXT_SIZE];
    ASSERT_TRUE(static_cast<SHM_AREA*>(attached)->heartbeat_in.receive(buffer));
    EXPECT_STREQ("<heartbeat/>", buffer);

    struct shmid_ds settings;
    // Size 0 and no flags make shmget look up the existing segment without creating one.
    ASSERT_EQ(0, shmctl(shmget(key, 0, 0), IPC_STAT, &settings));
    EXPECT_EQ(0660u, settings.shm_perm.mode & 0777);
    EXPECT_EQ(0, show_sysv_shmem(key));

    // The kernel frees a removed segment only after its last detach, so both mappings go first.
    EXPECT_EQ(0, detach_sysv_shmem(created));
    EXPECT_EQ(0, detach_sysv_shmem(attached));
    EXPECT_EQ(0, remove_sysv_shmem(key));
    EXPECT_EQ(E_SHM_GET, show_sysv_shmem(key));
    void* none = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(E_SHM_GET, attach_shmem(key, none));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("shmget in attach_shmem: "));
    // Nothing left to remove is success.
    EXPECT_EQ(0, remove_sysv_shmem(key));
}

}  // namespace
