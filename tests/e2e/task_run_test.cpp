// A whole task from the first start to its finish: the VM is built from the
// disk image, gets the init data over the floppy, reports progress, and is
// removed again when the guest signals completion.
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class TaskRunTest : public KelpvisorE2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TaskRunTest, GuestCompletionFinishesTheTaskAndRemovesTheVm) {
    use_slot(GetParam());
    write_job(basic_job() +
              "<fraction_done_filename>progress</fraction_done_filename>\n"
              "<enable_floppyio/>\n");
    write_guest(
        "heartbeat hb 1\n"
        "progress progress 20\n"
        "cpu 10\n"
        "floppy init_data.txt\n"
        "at 12 file done 0\\n0\\n\n");
    start({"--checkpoint-period", "600"});
    ASSERT_EQ(wait_exit(), 0) << diagnostics();

    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 1u) << diagnostics();
    EXPECT_EQ(field(ends[0], "outcome"), "finished");
    EXPECT_EQ(field(ends[0], "finish_status"), "0");
    EXPECT_EQ(field(ends[0], "exit_status"), "0");
    EXPECT_TRUE(slot_has("velix_finish_called"));

    // The guest's progress file reached the client.
    double most = 0;
    for (const RECORD& r : events(is_event("status"))) most = std::max(most, number(r, "fraction_done"));
    EXPECT_GT(most, 0.1);
    EXPECT_LE(most, 1.0);

    // The guest read the task's init data from the floppy.
    EXPECT_NE(slot_file("shared/init_data.txt").find(std::string("<result_name>") + result_name),
              std::string::npos);

    std::string log = slot_file("stderr.txt");
    EXPECT_NE(log.find("VM Completion File Detected."), std::string::npos) << log;
    expect_vm_removed();
    std::string replay = slot_file("vbox_replay.txt");
    EXPECT_TRUE(in_order(replay, {" startvm ", " unregistervm "})) << replay;
}

INSTANTIATE_TEST_SUITE_P(SlotNames, TaskRunTest, ::testing::Values(plain_slot, awkward_slot),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == plain_slot ? "Plain" : "ShellCharacters";
                         });

// The volunteer's locale, as the task's environment gives it.
struct LOCALE_CASE {
    const char* name;
    const char* lc_all;  // null: unset
    const char* lang;    // null: unset
};

void PrintTo(const LOCALE_CASE& c, std::ostream* os) {
    *os << c.name;
}

class NonAsciiSlotTest : public KelpvisorE2eTest, public ::testing::WithParamInterface<LOCALE_CASE> {
protected:
    void SetUp() override {
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
            const char* value = getenv(name);
            saved_.push_back({name, value ? std::make_optional(std::string(value)) : std::nullopt});
            unsetenv(name);
        }
        if (GetParam().lc_all) setenv("LC_ALL", GetParam().lc_all, 1);
        if (GetParam().lang) setenv("LANG", GetParam().lang, 1);
        setenv("LANGUAGE", "de:fr", 1);
        KelpvisorE2eTest::SetUp();
    }
    void TearDown() override {
        KelpvisorE2eTest::TearDown();
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The hypervisor's tool refuses an argument its locale's codeset cannot
// hold, as the stand-in does: a slot path with a letter beyond ASCII must
// reach it under a character type that holds UTF-8, whatever the
// volunteer's locale, and its messages stay English.
TEST_P(NonAsciiSlotTest, TheTaskFinishesAndTheToolSpeaksEnglish) {
    use_slot("slot-\xc3\xa9t\xc3\xa9");
    write_job(basic_job() + "<enable_floppyio/>\n");
    write_guest(
        "heartbeat hb 1\n"
        "cpu 10\n"
        "at 5 file done 0\\n0\\n\n");
    start({"--checkpoint-period", "600"});
    ASSERT_EQ(wait_exit(), 0) << diagnostics();
    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 1u) << diagnostics();
    EXPECT_EQ(field(ends[0], "outcome"), "finished");
    EXPECT_EQ(field(ends[0], "finish_status"), "0");
    std::string trace = slot_file("vbox_trace.txt");
    EXPECT_EQ(trace.find("VERR_NO_TRANSLATION"), std::string::npos) << trace;
    EXPECT_NE(trace.find("--basefolder \"" + slot_ + "\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("created and registered"), std::string::npos) << trace;
    expect_vm_removed();
}

INSTANTIATE_TEST_SUITE_P(Locales, NonAsciiSlotTest,
                         ::testing::Values(LOCALE_CASE{"Utf8", "C.UTF-8", nullptr}, LOCALE_CASE{"C", "C", nullptr},
                                           LOCALE_CASE{"Unset", nullptr, nullptr},
                                           LOCALE_CASE{"PosixLang", nullptr, "POSIX"}),
                         [](const ::testing::TestParamInfo<LOCALE_CASE>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
