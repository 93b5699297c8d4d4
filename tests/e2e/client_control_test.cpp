// Requests from the client while the task runs: suspend and resume pause
// the VM and stop the job's clock; abort ends the task and removes the VM,
// even while it is suspended.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr int job_duration = 3600;

class ClientControlTest : public KelpvisorE2eTest {
protected:
    // Starts a task whose progress is its elapsed time over the job's
    // duration, and waits for its first status report.
    RECORD start_task() {
        write_job(basic_job() + "<job_duration>" + std::to_string(job_duration) + "</job_duration>\n");
        write_guest("heartbeat hb 1\ncpu 10\n");
        start({"--checkpoint-period", "600"});
        return wait_for(is_event("status"), "a status report");
    }

    // Suspends the task and waits until the VM is paused.
    void suspend() {
        send("suspend");
        EXPECT_TRUE(wait_until([&] { return vm_info("VMState") == "paused"; }, event_limit))
            << diagnostics();
    }

    // Waits until the client has sent `n` more heartbeats (one a second).
    void let_seconds_pass(size_t n) {
        size_t seen = events(is_event("heartbeat")).size();
        wait_until([&] { return events(is_event("heartbeat")).size() >= seen + n; }, event_limit);
    }
};

TEST_F(ClientControlTest, SuspendPausesTheVmAndElapsedTimeStandsStill) {
    start_task();
    suspend();
    std::vector<RECORD> reports = events(is_event("status"));
    ASSERT_FALSE(reports.empty());
    RECORD before = reports.back();
    double clock = atof(vm_info("guestclock").c_str());
    let_seconds_pass(5);
    EXPECT_EQ(vm_info("VMState"), "paused");
    EXPECT_EQ(atof(vm_info("guestclock").c_str()), clock);

    send("resume");
    double resumed_at = number(wait_for(is_event("taken", "message", "<resume/>"), "the resume"), "t");
    EXPECT_TRUE(wait_until([&] { return vm_info("VMState") == "running"; }, event_limit));
    RECORD after = wait_for(
        [&](const RECORD& r) { return is_event("status")(r) && number(r, "t") > resumed_at; },
        "a status report after the resume");

    // Progress is elapsed time over the duration: across the suspension it
    // grew by clearly less than the wall time that passed.
    double gained = (number(after, "fraction_done") - number(before, "fraction_done")) * job_duration;
    double wall = number(after, "t") - number(before, "t");
    EXPECT_LT(gained, wall - 3) << "elapsed time went on while suspended\n" << diagnostics();
    // The guest clock the tool shows is the VM process's last report, which
    // may lag the state change by a step.
    EXPECT_TRUE(wait_until([&] { return atof(vm_info("guestclock").c_str()) > clock; }, event_limit))
        << "the guest clock stood still after the resume\n" << diagnostics();

    write_shared("done", "0\n0\n");
    EXPECT_EQ(wait_exit(), 0) << diagnostics();
    EXPECT_TRUE(in_order(slot_file("vbox_replay.txt"), {" pause", " resume"}));
    std::string log = slot_file("stderr.txt");
    EXPECT_EQ(count_of(log, "Client suspend request detected; pausing the VM."), 1) << log;
    EXPECT_EQ(count_of(log, "Client resume request detected; resuming the VM."), 1) << log;
}

TEST_F(ClientControlTest, AbortWhileSuspendedFinishesWith194AndRemovesTheVm) {
    start_task();
    suspend();
    send("abort");
    EXPECT_EQ(wait_exit(), 1) << diagnostics();  // the client's code for a non-zero finish

    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 1u) << diagnostics();
    EXPECT_EQ(field(ends[0], "outcome"), "finished");
    EXPECT_EQ(field(ends[0], "finish_status"), "194");
    EXPECT_EQ(field(ends[0], "exit_status"), "194");
    // The returned log says why the task ended.
    EXPECT_TRUE(in_order(slot_file("stderr.txt"), {"Client suspend request detected; pausing the VM.",
                                                   "Client abort request detected; removing the VM."}))
        << diagnostics();
    expect_vm_removed();
}

}  // namespace
}  // namespace e2e
