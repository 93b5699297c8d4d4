// The log readers (tail reads lose a cut-off first line) and the relay of
// guest log lines into the wrapper log.
#include <gtest/gtest.h>

#include <string>

#include "tests/vm/vm_fixture.h"

namespace {

class LogReadersTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        std::filesystem::create_directories("velix_vm/Logs");
        vm.launched_ok = true;  // the log is this run's VM's
    }

    void write_vm_log(const std::string& text) { write_file("velix_vm/Logs/VBox.log", text); }

    Lines relay() {
        capture_log();
        vm.relay_guest_log();
        return log();
    }
};

TEST_F(LogReadersTest, ATailThatNearlyFillsItsLimitLosesItsFirstLine) {
    struct CASE {
        size_t size;
        bool loses_first_line;
    } cases[] = {{8076, false}, {8077, true}, {8192, true}, {20000, true}, {100, false}};
    for (const CASE& c : cases) {
        std::string text = "first line\n";
        while (text.size() < c.size) text += (text.size() % 100 == 99) ? '\n' : 'x';
        write_vm_log(text);
        std::string tail = "stale";
        vm.read_vm_log(tail, true, 8192);
        std::string expected = text.size() > 8192 ? text.substr(text.size() - 8192) : text;
        if (c.loses_first_line) expected.erase(0, expected.find('\n') + 1);
        EXPECT_EQ(expected.size(), tail.size()) << c.size;
        EXPECT_TRUE(expected == tail) << c.size;
    }
}

TEST_F(LogReadersTest, ATailWithoutLineFeedBecomesEmpty) {
    write_vm_log(std::string(9000, 'x'));
    std::string tail = "stale";
    vm.read_vm_log(tail, true, 8192);
    EXPECT_EQ("", tail);
}

TEST_F(LogReadersTest, AWholeReadKeepsEverything) {
    std::string text = "00:00:00.000 Process ID: 4711\n" + std::string(20000, 'y');
    write_vm_log(text);
    std::string whole;
    vm.read_vm_log(whole, false, 8192);
    EXPECT_EQ(text, whole);
}

TEST_F(LogReadersTest, AMissingLogLeavesTheTextAlone) {
    vm.vbox_user_home = slot + "/home";
    std::string text = "previous";
    vm.read_vboxsvc_log(text, true, 8192);
    vm.read_vm_log(text, true, 8192);
    vm.read_trace_log(text, true, 8192);
    vm.read_startup_log(text, true, 8192);
    EXPECT_EQ("previous", text);
}

TEST_F(LogReadersTest, EachReaderReadsItsOwnFile) {
    std::filesystem::create_directory("home");
    vm.vbox_user_home = slot + "/home";
    write_file("home/VBoxSVC.log", "service\n");
    write_file("velix_vm/Logs/VBox.log", "vm\n");
    write_file("vbox_trace.txt", "trace\n");
    write_file("velix_vm/Logs/VBoxStartup.log", "startup\n");
    std::string service, vm_log, trace, startup;
    vm.read_vboxsvc_log(service, true, 8192);
    vm.read_vm_log(vm_log, true, 8192);
    vm.read_trace_log(trace, true, 8192);
    vm.read_startup_log(startup, true, 8192);
    EXPECT_EQ((Lines{"service\n", "vm\n", "trace\n", "startup\n"}), (Lines{service, vm_log, trace, startup}));
}

TEST_F(LogReadersTest, RelaysEachNewGuestLineOnce) {
    write_vm_log(
        "00:00:01.000100 Guest Log: boot started\n"
        "00:00:01.000100 Guest Log: same stamp, not relayed\n"
        "00:00:02.000000 timer: mode 2\n"
        "bad stamp Guest Log: never\n"
        "00:00:03.5 Guest Log: 100% done, %s %n kept as text\n"
        "00:00:04.000000 Guest Log: no line feed yet");
    EXPECT_EQ((Lines{"Guest Log: boot started", "Guest Log: 100% done, %s %n kept as text"}), relay());
    EXPECT_EQ(3, vm.last_guest_log_stamp.seconds);
    EXPECT_EQ(5, vm.last_guest_log_stamp.fraction);

    // The same log again relays nothing; a newer line is relayed alone.
    EXPECT_TRUE(relay().empty());
    write_vm_log(
        "00:00:03.5 Guest Log: 100% done, %s %n kept as text\n"
        "00:00:03.4 Guest Log: older\n"
        "01:00:00.0 Guest Log: an hour later\n");
    EXPECT_EQ((Lines{"Guest Log: an hour later"}), relay());
    EXPECT_EQ(1, vm.last_guest_log_stamp.hours);
}

// Before this run has started the VM, the log is an earlier run's: none of
// its lines is relayed again, and they do not hide the new log's lines.
TEST_F(LogReadersTest, RelaysNothingOfAnEarlierRunsLog) {
    vm.launched_ok = false;
    write_vm_log("00:00:09.000000 Guest Log: earlier run\n");
    EXPECT_TRUE(relay().empty());
    vm.refresh_vm_log();
    vm.launched_ok = true;
    write_vm_log("00:00:01.000000 Guest Log: this run\n");
    EXPECT_EQ((Lines{"Guest Log: this run"}), relay());
}

// A poll reads the log once for both of its uses: the tail the
// classifiers see and the guest lines relayed are what the two separate
// reads give, for logs around both limits, with NULs, missing or empty.
TEST_F(LogReadersTest, OneReadOfAPollMatchesTheTwoReaders) {
    auto guest_log = [](size_t size, size_t nul_at) {
        std::string text;
        for (int second = 0; text.size() < size; second++) {
            text += "00:00:" + std::to_string(second) + ".000 " + (second % 3 ? "Guest Log: line " : "other ") +
                    std::string(static_cast<size_t>(second % 150), 'x') + "\n";
        }
        text.resize(size);
        if (nul_at < size) text[nul_at] = '\0';
        return text;
    };
    const struct {
        size_t size;
        size_t nul_at;  // >= size: none
    } cases[] = {{0, 1}, {100, 100}, {8076, 9000}, {8077, 9000}, {12000, 99999}, {16300, 99999},
                 {16400, 99999}, {40000, 99999}, {40000, 40000 - 9000}, {40000, 40000 - 100}};
    for (bool missing : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.size) + (missing ? " missing" : ""));
            std::filesystem::remove("velix_vm/Logs/VBox.log");
            if (!missing) write_vm_log(guest_log(c.size, c.nul_at));
            vboxmanage::VBOX_VM twin;
            twin.launched_ok = true;
            twin.vm_base_name = vm.vm_base_name;
            twin.vm_log_tail = vm.vm_log_tail = "previous";
            twin.last_guest_log_stamp = vm.last_guest_log_stamp = GUEST_LOG_STAMP();
            capture_log();
            twin.read_vm_log(twin.vm_log_tail, true, 8192);
            twin.relay_guest_log();
            Lines two_reads = log();
            capture_log();
            vm.refresh_vm_log();
            EXPECT_EQ(two_reads, log());
            EXPECT_TRUE(twin.vm_log_tail == vm.vm_log_tail);
            EXPECT_EQ(twin.last_guest_log_stamp.seconds, vm.last_guest_log_stamp.seconds);
            if (missing) break;
        }
    }
}

}  // namespace
