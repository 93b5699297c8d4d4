// Upload requests, the client's status files and the status look-up.
#include "runtime/upload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "runtime/runtime_state.h"
#include "runtime/trickle.h"
#include "runtime_fixture.h"
#include "support/error_codes.h"

namespace {

class UploadTest : public MemoryChannelsTest {
protected:
    // The client's answer: status files are in place, then the notice.
    void notify_status() {
        ASSERT_TRUE(area.trickle_in.send("<upload_file_status/>"));
        // The tick takes the message only while trickle_in_wanted is set, so a test must request
        // an upload or set the flag first. A failed assertion above leaves this helper, not the
        // calling test.
        trickle_poll_each_tick();
    }
};

TEST_F(UploadTest, RequestLeavesAnEmptyFileAndWaitsForTheOutcome) {
    ASSERT_EQ(0, velix_upload_file("partial.dat"));
    struct stat info;
    ASSERT_EQ(0, stat("velix_ufr_partial.dat", &info));
    EXPECT_EQ(0, info.st_size);
    EXPECT_TRUE(upload_request_pending);
    // Without this flag the worker would leave the client's answer unread in trickle_in.
    EXPECT_TRUE(trickle_in_wanted);

    ASSERT_EQ(0, mkdir("velix_ufr_blocked", 0755));
    EXPECT_EQ(E_FILE_OPEN, velix_upload_file("blocked"));
}

TEST_F(UploadTest, StatusFilesAreReadAsTheClientWroteThem) {
    struct Case {
        const char* name;
        const char* contents;
        int status;
    };
    // The element must be on the first line. The number's base follows its prefix, so 0x1f gives
    // 31 and 010 gives 8, while text without digits gives 0. A number too big for an int records
    // nothing. The "absent" row expects -161, which is E_ABSENT itself, so it can't tell a
    // recorded status from a missing one.
    const Case cases[] = {
        {"ok", "<status>0</status>\n", 0},
        {"absent", "<status>-161</status>\nmore\n", -161},
        {"letters", "<status>abc</status>", 0},
        {"hex", "<status>0x1f</status>", 31},
        {"octal", "<status> 010</status>", 8},
        {"huge", "<status>99999999999</status>", E_ABSENT},
        {"no_element", "status 0\n", E_ABSENT},
        {"empty", "", E_ABSENT},
        {"second_line", "\n<status>5</status>\n", E_ABSENT},
    };
    for (const Case& c : cases) write_file(std::string("velix_ufs_") + c.name, c.contents);
    // No upload is requested here, so the flag is set by hand; otherwise the notice would be
    // ignored.
    trickle_in_wanted = true;
    testing::internal::CaptureStderr();
    notify_status();
    std::string log = testing::internal::GetCapturedStderr();
    for (const Case& c : cases) EXPECT_EQ(c.status, velix_upload_status_of(c.name)) << c.name;
    EXPECT_EQ(E_ABSENT, velix_upload_status_of("never_uploaded"));
    EXPECT_NE(std::string::npos, log.find("can't parse <status>99999999999</status>\n"));
    // An empty file has no line to quote, so the log names the file instead.
    EXPECT_NE(std::string::npos, log.find("can't parse velix_ufs_empty\n"));
}

TEST_F(UploadTest, FilesThatCannotBeReadAreReportedAndSkipped) {
    // The link is listed in the directory but its target doesn't exist, so opening fails. The
    // directory made next fails later, when a line is read from it.
    ASSERT_EQ(0, symlink("missing", "velix_ufs_dangling"));
    ASSERT_EQ(0, mkdir("velix_ufs_dir", 0755));
    testing::internal::CaptureStderr();
    handle_upload_file_status();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              log.find("handle_file_upload_status: can't open velix_ufs_dangling\n"));
    EXPECT_NE(std::string::npos,
              log.find("handle_upload_file_status: can't parse velix_ufs_dir\n"));
    EXPECT_EQ(E_ABSENT, velix_upload_status_of("dangling"));
    EXPECT_EQ(E_ABSENT, velix_upload_status_of("dir"));
}

TEST_F(UploadTest, LaterScansKeepTheFirstStatusOfAName) {
    write_file("velix_ufs_again", "<status>-120</status>\n");
    handle_upload_file_status();
    write_file("velix_ufs_again", "<status>0</status>\n");
    handle_upload_file_status();
    // The second scan reads 0 from the rewritten file, yet the look-up still answers with the
    // first status, -120.
    EXPECT_EQ(-120, velix_upload_status_of("again"));
}

TEST_F(UploadTest, NoticeIsIgnoredWhileNoOutcomeIsWanted) {
    write_file("velix_ufs_unwanted", "<status>0</status>\n");
    // The status file is in place, but trickle_in_wanted is still false, so the notice isn't taken
    // and no scan runs.
    notify_status();
    EXPECT_EQ(E_ABSENT, velix_upload_status_of("unwanted"));
}

// The worker appends while the main thread looks up.
TEST_F(UploadTest, ScansAndLookupsMayOverlap) {
    write_file("velix_ufs_shared", "<status>7</status>\n");
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 50; i++) handle_upload_file_status();
        done = true;
    });
    int seen = E_ABSENT;
    while (!done) {
        int status = velix_upload_status_of("shared");
        // Look-ups before the first scan finishes give E_ABSENT, which is normal. Any other value
        // is kept, so a wrong one seen last fails the check at the end.
        if (status != E_ABSENT) seen = status;
    }
    worker.join();
    // After the join all scans are over, so here the status must be found. The loop may have ended
    // before it saw one, which is why seen may still be E_ABSENT.
    EXPECT_EQ(7, velix_upload_status_of("shared"));
    EXPECT_TRUE(seen == 7 || seen == E_ABSENT);
}

}  // namespace
