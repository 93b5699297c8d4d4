#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/upload.h"
#include "support/proc_util.h"
#include "tests/wrapper/wrapper_fixture.h"
#include "wrapper/guest_files.h"

namespace {

class GuestFiles : public WrapperTest {
protected:
    void SetUp() override {
        WrapperTest::SetUp();
        std::filesystem::create_directory("shared");
        state.job.completion_trigger_file = "done";
        state.job.temporary_exit_trigger_file = "later";
        state.job.fraction_done_filename = "progress";
        view.emplace();
    }

    // "shared" as one view holds it for the whole test, as a poll does.
    const SHARED_VIEW& shared() const { return *view; }

    GUEST_TRIGGER completion() { return read_completion_trigger(shared(), state.job); }

    // A host file the guest must not be able to read through "shared".
    static constexpr const char* host_secret = "secret.txt";

private:
    std::optional<SHARED_VIEW> view;
};

TEST_F(GuestFiles, TriggerFilesGiveNumberNoticeAndMessage) {
    struct CASE {
        const char* content;  // null: no file
        int number;
        bool notice;
        const char* message;
    };
    const CASE cases[] = {
        {nullptr, 0, false, ""},
        {"", 0, false, ""},
        {"3600", 3600, false, ""},
        {"3600\n1\nDisk full\nretry later\n", 3600, true, "Disk full\nretry later\n"},
        {"0\n1\nAll done", 0, true, "All done"},
        {"1\n0\n", 1, false, ""},
        {"  -5 apples\n7x\n", -5, true, ""},
        {"abc\n\n", 0, false, ""},
        {"99999999999\n", INT_MAX, false, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        std::filesystem::remove("shared/done");
        if (c.content) write_file("shared/done", c.content);
        EXPECT_EQ(c.content != nullptr, trigger_file_present(shared(), "done"));
        GUEST_TRIGGER t = completion();
        EXPECT_EQ(c.number, t.number);
        EXPECT_EQ(c.notice, t.notice);
        EXPECT_EQ(c.message, t.message);
    }

    write_file("shared/later", "600\n0\nBack soon\n");
    GUEST_TRIGGER t = read_temporary_exit_trigger(shared(), state.job);
    EXPECT_EQ(600, t.number);
    EXPECT_FALSE(t.notice);
    EXPECT_EQ("Back soon\n", t.message);
}

TEST_F(GuestFiles, TriggerPresenceAndRemoval) {
    EXPECT_FALSE(trigger_file_present(shared(), ""));
    EXPECT_FALSE(trigger_file_present(shared(), "later"));
    write_file("shared/later", "600\n");
    EXPECT_TRUE(trigger_file_present(shared(), "later"));
    EXPECT_EQ(0, remove_trigger_file(shared(), "later"));
    EXPECT_FALSE(file_exists("shared/later"));
}

TEST_F(GuestFiles, FractionDoneIsTheLastNumberNearTheEndClampedToOne) {
    struct CASE {
        const char* content;
        double fraction;
    };
    const std::string long_start(200, '9');
    const std::string near_end = long_start + "\n0.4\nnot a number\n";
    const CASE cases[] = {
        {"0.5\n0.75\n", 0.75}, {"abc", 0},   {"1.7\n", 1},        {"-0.3\n", 0},
        {"nan\n", 0},          {"inf\n", 1}, {near_end.c_str(), 0.4},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.content);
        write_file("shared/progress", c.content);
        double fraction = -1;
        EXPECT_TRUE(read_fraction_done(shared(), fraction, state.job));
        EXPECT_EQ(c.fraction, fraction);
    }
    std::filesystem::remove("shared/progress");
    double fraction = -1;
    EXPECT_FALSE(read_fraction_done(shared(), fraction, state.job));
    EXPECT_EQ(-1, fraction);
}

// The guest controls "shared": a link to a host file, or a special file,
// must never be read (and so never sent to the client or the project).
TEST_F(GuestFiles, LinksAndSpecialFilesInSharedAreNotRead) {
    write_file(host_secret, "5\n1\ntop secret\n");
    std::filesystem::create_symlink("../secret.txt", "shared/done");
    std::filesystem::create_symlink("../secret.txt", "shared/progress");
    std::filesystem::create_symlink("../secret.txt", "shared/trickle");
    ASSERT_EQ(0, mkfifo("shared/later", 0600));
    state.job.trickle_trigger_files = {"trickle"};

    // A link counts as missing: the trigger is not taken at all.
    EXPECT_FALSE(trigger_file_present(shared(), "done"));
    alarm(60);  // a FIFO that blocked the reader would end the test here
    GUEST_TRIGGER t = completion();
    EXPECT_EQ(0, t.number);
    EXPECT_EQ("", t.message);
    EXPECT_EQ(0, read_temporary_exit_trigger(shared(), state.job).number);
    alarm(0);

    double fraction = -1;
    EXPECT_FALSE(read_fraction_done(shared(), fraction, state.job));

    EXPECT_EQ(Lines{}, transcript([&] { relay_trickle_files(shared(), state.job); }));
    EXPECT_FALSE(file_exists("trickle_up.xml"));
    EXPECT_TRUE(std::filesystem::is_symlink("shared/trickle"));
    EXPECT_EQ("5\n1\ntop secret\n", read_file(host_secret));

    state.job.intermediate_uploads.resize(1);
    state.job.intermediate_uploads[0].file = "progress";
    EXPECT_EQ(Lines{}, transcript([&] { report_intermediate_uploads(shared(), state.job); }));
    EXPECT_FALSE(state.job.intermediate_uploads[0].upload_requested);

    std::filesystem::create_directory("shared/dir");
    state.job.completion_trigger_file = "dir";
    EXPECT_EQ(0, completion().number);
}

// The guest turns a folder of "shared" into a link to a host directory:
// nothing below it is read, sent, reported or deleted, though every name
// leads to a file there. As a real folder the same names work.
TEST_F(GuestFiles, AFolderTurnedIntoALinkLeadsNowhere) {
    std::filesystem::create_directory("host");
    const std::vector<std::pair<const char*, const char*>> bait = {
        {"done", "5\n1\nfrom the host\n"}, {"later", "600\n0\n"}, {"note.xml", "<secret/>"},
        {"data.bin", "secret"},            {"progress", "0.9\n"},    {"hb", ""}};
    for (const auto& file : bait) write_file(std::string("host/") + file.first, file.second);
    std::filesystem::create_directory_symlink(std::filesystem::absolute("host"), "shared/out");
    state.job.completion_trigger_file = "out/done";
    state.job.temporary_exit_trigger_file = "out/later";
    state.job.fraction_done_filename = "out/progress";
    state.job.trickle_trigger_files = {"out/note.xml"};
    state.job.intermediate_uploads.resize(1);
    state.job.intermediate_uploads[0].file = "out/data.bin";

    EXPECT_FALSE(trigger_file_present(shared(), "out/done"));
    EXPECT_FALSE(trigger_file_present(shared(), "out/later"));
    GUEST_TRIGGER t = completion();
    EXPECT_EQ(0, t.number);
    EXPECT_EQ("", t.message);
    double fraction = -1;
    EXPECT_FALSE(read_fraction_done(shared(), fraction, state.job));
    struct stat64 info;
    EXPECT_EQ(-ELOOP, guest_file_status(shared(), "out/hb", info));
    EXPECT_EQ(Lines{}, transcript([&] { relay_trickle_files(shared(), state.job); }));
    EXPECT_EQ(Lines{}, transcript([&] { report_intermediate_uploads(shared(), state.job); }));
    EXPECT_EQ(E_FILE_REMOVE, remove_trigger_file(shared(), "out/later"));
    EXPECT_FALSE(file_exists("trickle_up.xml"));
    EXPECT_FALSE(file_exists("velix_ufr_out/data.bin"));
    for (const auto& file : bait) EXPECT_EQ(file.second, read_file(std::string("host/") + file.first)) << file.first;

    std::filesystem::remove("shared/out");
    std::filesystem::copy("host", "shared/out");
    EXPECT_TRUE(trigger_file_present(shared(), "out/done"));
    t = completion();
    EXPECT_EQ(5, t.number);
    EXPECT_EQ("from the host\n", t.message);
    EXPECT_TRUE(read_fraction_done(shared(), fraction, state.job));
    EXPECT_EQ(0.9, fraction);
    EXPECT_EQ(0, guest_file_status(shared(), "out/hb", info));
    EXPECT_EQ(Lines{"log: Reporting a trickle. (out/note.xml)"},
              transcript([&] { relay_trickle_files(shared(), state.job); }));
    EXPECT_FALSE(file_exists("shared/out/note.xml"));
    EXPECT_EQ(0, remove_trigger_file(shared(), "out/later"));
    EXPECT_FALSE(file_exists("shared/out/later"));
}

// What is not a regular file under a trickle name (a directory cannot even
// be deleted) is reported once and then left alone: no read, no deletion,
// no retries that would hold up the loop. Once the name is free, it is
// watched as before.
TEST_F(GuestFiles, ATrickleNameThatIsNoRegularFileIsReportedOnceAndLeftAlone) {
    state.job.trickle_trigger_files = {"folder", "pipe", "plain"};
    std::filesystem::create_directory("shared/folder");
    ASSERT_EQ(0, mkfifo("shared/pipe", 0600));
    write_file("shared/plain", "<ok/>");
    alarm(60);  // a FIFO that blocked the reader would end the test here
    double start = now_seconds();
    EXPECT_EQ((Lines{"log: ERROR: trickle trigger file folder is not a regular file, left alone",
                     "log: ERROR: trickle trigger file pipe is not a regular file, left alone",
                     "log: Reporting a trickle. (plain)"}),
              transcript([&] { relay_trickle_files(shared(), state.job); }));
    EXPECT_EQ(Lines{}, transcript([&] { relay_trickle_files(shared(), state.job); }));
    // A deletion retried would take five seconds at least.
    EXPECT_LT(now_seconds() - start, 4.0);
    alarm(0);
    EXPECT_TRUE(std::filesystem::is_directory("shared/folder"));
    EXPECT_TRUE(std::filesystem::is_fifo("shared/pipe"));

    std::filesystem::remove("shared/folder");
    write_file("shared/folder", "<now a file/>");
    EXPECT_EQ(Lines{"log: Reporting a trickle. (folder)"},
              transcript([&] { relay_trickle_files(shared(), state.job); }));
    std::filesystem::create_directory("shared/folder");
    EXPECT_EQ(Lines{"log: ERROR: trickle trigger file folder is not a regular file, left alone"},
              transcript([&] { relay_trickle_files(shared(), state.job); }));
}

// A file of `size` bytes that takes no disk space: `start` at its
// beginning, `end` at its end, zeros between.
void write_sparse(const char* path, long long size, const std::string& start, const std::string& end = "") {
    // The 64-bit calls accept offsets above 2 GiB even where the default file offset has 32 bits.
    // An ASSERT that fails here returns from this helper only; the calling test goes on.
    int fd = open64(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    // Growing an empty file this way leaves a hole that reads as zeros.
    ASSERT_EQ(0, ftruncate64(fd, size));
    ASSERT_EQ(static_cast<ssize_t>(start.size()), pwrite64(fd, start.data(), start.size(), 0));
    // With 6000000000 bytes and the nine bytes "0.25\n0.5\n", the text starts at offset
    // 5999999991. An empty end writes nothing.
    ASSERT_EQ(static_cast<ssize_t>(end.size()),
              pwrite64(fd, end.data(), end.size(), size - static_cast<long long>(end.size())));
    close(fd);
}

// A guest can leave files of any size, gigabytes costing it nothing: what
// is read of each is bounded, and each takes its sound path.
TEST_F(GuestFiles, GuestFilesAreReadOnlyUpToTheirLimits) {
    const long long huge = 6000000000LL;
    alarm(60);  // reading a huge file whole would take far longer

    // A message is cut to 4096 bytes; one that ends in zeros ends there.
    write_file("shared/done", "3\n1\n" + std::string(5000, 'x'));
    GUEST_TRIGGER t;
    EXPECT_EQ(Lines{"log: VM message in done is longer than 4096 bytes, cut to that length."},
              transcript([&] { t = completion(); }));
    EXPECT_EQ(3, t.number);
    EXPECT_TRUE(t.notice);
    EXPECT_EQ(std::string(4096, 'x'), t.message);
    write_sparse("shared/done", huge, "0\n1\nAll done\n");
    EXPECT_EQ(Lines{}, transcript([&] { t = completion(); }));
    EXPECT_EQ("All done\n", t.message);

    // A trickle file above 1 MiB is refused and deleted; one of exactly
    // 1 MiB is sent.
    state.job.trickle_trigger_files = {"flood"};
    write_sparse("shared/flood", huge, "<flood/>");
    EXPECT_EQ((Lines{"log: Reporting a trickle. (flood)",
                     "log: ERROR: trickle trigger file flood is larger than 1048576 bytes, not sent"}),
              transcript([&] { relay_trickle_files(shared(), state.job); }));
    EXPECT_FALSE(file_exists("shared/flood"));
    EXPECT_FALSE(file_exists("trickle_up.xml"));
    const std::string largest(1048576, 'y');
    write_file("shared/flood", largest);
    EXPECT_EQ(Lines{"log: Reporting a trickle. (flood)"},
              transcript([&] { relay_trickle_files(shared(), state.job); }));
    EXPECT_EQ("<variety>flood</variety>\n" + largest, read_file("trickle_up.xml"));

    double fraction = -1;
    write_sparse("shared/progress", huge, "", "0.25\n0.5\n");
    EXPECT_TRUE(read_fraction_done(shared(), fraction, state.job));
    EXPECT_EQ(0.5, fraction);
    alarm(0);
}

TEST_F(GuestFiles, PresentTrickleFilesAreSentAndDeleted) {
    state.job.trickle_trigger_files = {"first", "second"};
    write_file("shared/second", "<result>42</result>\n");
    EXPECT_EQ(Lines{"log: Reporting a trickle. (second)"},
              transcript([&] { relay_trickle_files(shared(), state.job); }));
    EXPECT_EQ("<variety>second</variety>\n<result>42</result>\n", read_file("trickle_up.xml"));
    EXPECT_FALSE(file_exists("shared/second"));
}

TEST_F(GuestFiles, PeriodicTrickleOncePerPeriodOfElapsedTime) {
    // After a restart at 7000 elapsed seconds the first one goes at once.
    const Lines sent{"log: Status Report: Trickle-Up Event."};
    EXPECT_EQ(sent, transcript([] { send_periodic_trickle(7000, 3600); }));
    EXPECT_EQ("<variety>cpu_time</variety>\n<cpu_time>7000.000000</cpu_time>", read_file("trickle_up.xml"));
    EXPECT_EQ(Lines{}, transcript([] { send_periodic_trickle(10599, 3600); }));
    EXPECT_EQ(sent, transcript([] { send_periodic_trickle(10600, 3600); }));
    EXPECT_EQ("<variety>cpu_time</variety>\n<cpu_time>10600.000000</cpu_time>", read_file("trickle_up.xml"));

    // The client's file cannot be written: logged, and the period starts over.
    std::filesystem::remove("trickle_up.xml");
    std::filesystem::create_directory("trickle_up.xml");
    EXPECT_EQ((Lines{"log: Status Report: Trickle-Up Event.", "log: Sending Trickle-Up Event failed: Is a directory (-108)."}),
              transcript([] { send_periodic_trickle(14200, 3600); }));
    EXPECT_EQ(Lines{}, transcript([] { send_periodic_trickle(17799, 3600); }));
}

TEST_F(GuestFiles, IntermediateUploadIsRequestedOnceAndFollowedUntilDone) {
    state.job.intermediate_uploads.resize(2);
    state.job.intermediate_uploads[0].file = "early.dat";
    state.job.intermediate_uploads[1].file = "later.dat";
    write_file("shared/early.dat", "data");

    EXPECT_EQ(Lines{"log: Reporting an intermediate file. (early.dat)"},
              transcript([&] { report_intermediate_uploads(shared(), state.job); }));
    EXPECT_TRUE(file_exists("velix_ufr_early.dat"));
    EXPECT_TRUE(state.job.intermediate_uploads[0].upload_requested);
    EXPECT_FALSE(state.job.intermediate_uploads[1].upload_requested);

    // No answer from the client yet: asked again later, not requested again.
    std::filesystem::remove("velix_ufr_early.dat");
    EXPECT_EQ(Lines{}, transcript([&] { report_intermediate_uploads(shared(), state.job); }));
    EXPECT_FALSE(file_exists("velix_ufr_early.dat"));

    write_file("velix_ufs_early.dat", "<status>0</status>\n");
    handle_upload_file_status();
    EXPECT_EQ(Lines{"log: Intermediate file uploaded. (early.dat)"},
              transcript([&] { report_intermediate_uploads(shared(), state.job); }));
    EXPECT_TRUE(state.job.intermediate_uploads[0].upload_finished);
    EXPECT_EQ(Lines{}, transcript([&] { report_intermediate_uploads(shared(), state.job); }));
}

// A name with folders is requested under one file name of the slot, and
// its status found again under the name the job gives.
TEST_F(GuestFiles, UploadInASubFolderIsRequestedUnderItsRequestName) {
    state.job.intermediate_uploads.resize(1);
    state.job.intermediate_uploads[0].file = "out/100%/part.dat";
    std::filesystem::create_directories("shared/out/100%");
    write_file("shared/out/100%/part.dat", "data");
    EXPECT_EQ(Lines{"log: Reporting an intermediate file. (out/100%/part.dat)"},
              transcript([&] { report_intermediate_uploads(shared(), state.job); }));
    EXPECT_TRUE(file_exists("velix_ufr_out%2F100%25%2Fpart.dat"));
    write_file("velix_ufs_out%2F100%25%2Fpart.dat", "<status>0</status>\n");
    handle_upload_file_status();
    EXPECT_EQ(Lines{"log: Intermediate file uploaded. (out/100%/part.dat)"},
              transcript([&] { report_intermediate_uploads(shared(), state.job); }));
}

TEST_F(GuestFiles, RefusedUploadRequestIsNotRetried) {
    state.job.intermediate_uploads.resize(1);
    state.job.intermediate_uploads[0].file = "early.dat";
    write_file("shared/early.dat", "data");
    std::filesystem::create_directory("velix_ufr_early.dat");  // the request file cannot be made
    EXPECT_EQ((Lines{"log: Reporting an intermediate file. (early.dat)",
                     std::string("log: velix_upload_file() failed: ") + error_message(E_FILE_OPEN) +
                         ": Is a directory"}),
              transcript([&] { report_intermediate_uploads(shared(), state.job); }));
    EXPECT_TRUE(state.job.intermediate_uploads[0].upload_finished);
    EXPECT_EQ(Lines{}, transcript([&] { report_intermediate_uploads(shared(), state.job); }));
}

}  // namespace
