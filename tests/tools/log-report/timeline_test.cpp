// The timeline of one task's log: its runs, what happened in them in
// order, and CPU time and progress from the log's status reports or from
// the client's record.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/common/files.h"
#include "tools/log-report/log_reader.h"
#include "tools/log-report/timeline.h"

namespace {

const std::string fixtures = KELP_SOURCE_DIR "/tests/tools/log-report/fixtures";

// Two runs of one task: the first is asked to quit after a checkpoint, a
// pause and a trickle; the second restores the snapshot, uploads a file
// and ends by its duration.
const char two_runs[] =
    "2027-01-01 10:00:00 (100): kelpvisor (7.7.26183): starting (build type Release, 32-bit x86)\n"
    "2027-01-01 10:00:00 (100): Detected: VirtualBox VboxManage Interface (Version: 7.0.12)\n"
    "2027-01-01 10:00:01 (100): Create VM. (velix_0123456789abcdef, slot#3)\n"
    "2027-01-01 10:00:02 (100): VM state change detected. (old = 'poweroff', new = 'running')\n"
    "2027-01-01 11:40:02 (100): Status Report: Elapsed Time: '6000.000000'\n"
    "2027-01-01 11:40:02 (100): Status Report: CPU Time: '5400.000000'\n"
    "2027-01-01 11:40:03 (100): Creating new snapshot for VM.\n"
    "2027-01-01 11:40:04 (100): Checkpoint completed.\n"
    "2027-01-01 11:41:00 (100): VM state change detected. (old = 'running', new = 'paused')\n"
    "2027-01-01 11:42:00 (100): VM state change detected. (old = 'paused', new = 'running')\n"
    "2027-01-01 11:43:00 (100): Reporting a trickle. (trickle_up_1)\n"
    "2027-01-01 11:44:00 (100): Powering off VM.\n"
    "2027-01-01 11:44:01 (100): Successfully stopped VM.\n"
    "2027-01-02 09:00:00 (200): kelpvisor (7.7.26183): starting (build type Release, 32-bit x86)\n"
    "2027-01-02 09:00:01 (200): Register VM. (velix_0123456789abcdef, slot#3)\n"
    "2027-01-02 09:00:02 (200): Restore from previously saved snapshot.\n"
    "2027-01-02 09:00:03 (200): VM state change detected. (old = 'saved', new = 'running')\n"
    "2027-01-02 09:30:00 (200): Reporting an intermediate file. (result_part)\n"
    "2027-01-02 10:40:00 (200): Status Report: Elapsed Time: '12000.000000'\n"
    "2027-01-02 10:40:00 (200): Status Report: CPU Time: '10800.000000'\n"
    "2027-01-02 10:40:01 (200): Deregistering VM. (velix_0123456789abcdef, slot#3)\n"
    "10:40:06 (200): called velix_finish(0)\n";

std::vector<std::pair<std::string, std::string>> kinds_and_texts(const TIMELINE& t) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const TIMELINE_ENTRY& e : t.entries) out.emplace_back(e.kind, e.text);
    return out;
}

READ_OPTIONS events() {
    READ_OPTIONS o;
    o.keep_events = true;
    return o;
}

TEST(Timeline, RunsEventsAndStatusReportsOfALog) {
    TIMELINE t = make_timeline(read_task_logs(two_runs, "two.txt", events()), "two.txt", nullptr);
    EXPECT_EQ(1, t.tasks);
    EXPECT_EQ(0, t.not_understood);
    ASSERT_EQ(2u, t.runs.size());
    EXPECT_EQ(0, t.runs[0].start);
    EXPECT_EQ(6241, t.runs[0].end);
    EXPECT_EQ(82800, t.runs[1].start);
    EXPECT_EQ(88806, t.runs[1].end);
    EXPECT_EQ("temporary exit: (no reason)", t.runs[0].end_label);
    EXPECT_EQ("finish, status 0", t.runs[1].end_label);
    EXPECT_EQ("7.0.12", t.runs[0].vbox_version);
    EXPECT_TRUE(t.runs[1].build_details);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"start", "run 1 of task 1 (process 100)"},
        {"vm state", "running"},
        {"checkpoint", "snapshot taken"},
        {"vm state", "paused"},
        {"suspend", "VM paused"},
        {"vm state", "running"},
        {"resume", "VM running again"},
        {"trickle", "trickle_up_1"},
        {"end", "temporary exit: (no reason) (the client asked to quit)"},
        {"start", "run 2 of task 1 (process 200)"},
        {"restore", "restored from the last snapshot"},
        {"vm state", "running"},
        {"upload", "result_part"},
        {"end", "finish, status 0 (the job's duration was reached (no line of its own))"},
    };
    EXPECT_EQ(expected, kinds_and_texts(t));
    ASSERT_EQ(2u, t.samples.size());
    EXPECT_EQ(6000, t.samples[0].elapsed);
    EXPECT_EQ(5400, t.samples[0].cpu_time);
    EXPECT_EQ(12000, t.samples[1].elapsed);
    EXPECT_EQ(10800, t.samples[1].cpu_time);
}

// With the client's record, its status reports give CPU time and progress,
// and its events join the log's on the same time axis.
TEST(Timeline, TheClientsRecordJoinsTheLog) {
    const std::string row = fixtures + "/exit-rows/Row22TemporaryExitWithNotice";
    std::string log = read_file(row + "/stderr.txt");
    CLIENT_RECORD record = read_client_record(read_file(row + "/record.jsonl") + "not json\n{\"t\":1}\n");
    EXPECT_EQ(2, record.skipped);
    TIMELINE t = make_timeline(read_task_logs(log, "stderr.txt", events()), "stderr.txt", &record);
    ASSERT_EQ(1u, t.runs.size());
    std::vector<double> reported;
    for (const RECORD_EVENT& e : record.events) {
        if (e.event == "status") reported.push_back(e.elapsed);
    }
    ASSERT_FALSE(reported.empty());
    ASSERT_EQ(reported.size(), t.samples.size());
    EXPECT_EQ(reported[0], t.samples[0].elapsed);
    EXPECT_EQ(0, t.samples[0].fraction_done);
    const TIMELINE_ENTRY* client_end = nullptr;
    for (const TIMELINE_ENTRY& e : t.entries) {
        if (e.from_record) client_end = &e;
    }
    ASSERT_NE(nullptr, client_end);
    EXPECT_EQ("client saw the run end: temporary_exit, exit status 0, Disk full", client_end->text);
    EXPECT_NEAR(t.runs[0].end, client_end->at, 1.5);
    for (size_t i = 1; i < t.entries.size(); ++i) EXPECT_LE(t.entries[i - 1].at, t.entries[i].at);

    std::string jsonl = timeline_jsonl(t);
    EXPECT_EQ(0u, jsonl.find("{\"type\":\"timeline\",")) << jsonl;
    EXPECT_NE(std::string::npos, jsonl.find("\"from\":\"record\"")) << jsonl;
    EXPECT_NE(std::string::npos, timeline_text(t).find("client saw the run end")) << timeline_text(t);
}

}  // namespace
