// The log readers (tail reads lose a cut-off first line), seen in the log
// dump, the start and the tear-down, and the relay of guest log lines into
// the wrapper log by a poll's look at the VM log.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/vm/vm_fixture.h"

namespace {

// The dump shows the same end of the VM log that a poll hands the
// classifiers.
static_assert(vboxmanage::LOG_DUMP_BYTES == vboxmanage::VM_LOG_TAIL_BYTES, "the dump shows the classifiers' tail");

// A VM process: a child that waits until the test ends.
class VM_PROCESS {
public:
    VM_PROCESS() : pid(fork()) {
        if (pid == 0) {
            for (;;) pause();
        }
    }
    ~VM_PROCESS() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    VM_PROCESS(const VM_PROCESS&) = delete;
    VM_PROCESS& operator=(const VM_PROCESS&) = delete;
    const pid_t pid;
};

class LogReadersTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        ASSERT_GT(vm_process.pid, 0);
        std::filesystem::create_directories("velix_vm/Logs");
        // An earlier run built the VM completely.
        write_file("vbox_build_complete", "velix_vm\n");
    }

    static void write_vm_log(const std::string& text) { write_file("velix_vm/Logs/VBox.log", text); }

    // Starts the registered VM, whose log then is `head` followed by the
    // line naming the VM process; from then on the VM log is this run's.
    // What the bring-up logged.
    Lines start(const std::string& head = "") {
        write_vm_log(head + "00:00:00.602203 Process ID: " + std::to_string(vm_process.pid) + "\n");
        fake.clear();
        fake.answer("showvminfo", "name=\"velix_vm\"\nVMState=\"poweroff\"\n", 2);
        capture_log();
        EXPECT_EQ(0, vm.bring_up(false, [] { return false; }));
        Lines logged = log();
        fake.clear();
        return logged;
    }

    // What a poll's look at the VM log relays.
    Lines relay() {
        capture_log();
        vm.refresh_state(false);
        return log();
    }

    // The sections of the log dump, in their order: the service log, the
    // VM log, the start-up log and the trace.
    Lines dump() {
        testing::internal::CaptureStderr();
        vm.report_hypervisor_logs(true);
        std::string text = testing::internal::GetCapturedStderr();
        const char* const titles[] = {"\n    Hypervisor System Log:\n\n", "\n    VM Execution Log:\n\n",
                                      "\n    VM Startup Log:\n\n", "\n    VM Trace Log:\n\n"};
        Lines sections;
        size_t at = 0;
        for (size_t i = 0; i < 4; ++i) {
            at = text.find(titles[i], at);
            if (at == std::string::npos) return {"no dump: " + text};
            at += std::char_traits<char>::length(titles[i]);
            size_t end = i < 3 ? text.find(titles[i + 1], at) : text.size();
            if (end == std::string::npos) return {"no dump: " + text};
            sections.push_back(text.substr(at, end - at));
        }
        return sections;
    }
    std::string vm_log_shown() { return dump().at(1); }

    // Lets the service log be read from <slot>/home.
    void use_home() {
        std::filesystem::create_directory("home");
        setenv("VBOX_USER_HOME", (slot + "/home").c_str(), 1);
        vm.setup_environment();
        fake.clear();
    }

    SAVED_ENV saved_env;
    VM_PROCESS vm_process;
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
        std::string tail = vm_log_shown();
        std::string expected = text.size() > 8192 ? text.substr(text.size() - 8192) : text;
        if (c.loses_first_line) expected.erase(0, expected.find('\n') + 1);
        EXPECT_EQ(expected.size(), tail.size()) << c.size;
        EXPECT_TRUE(expected == tail) << c.size;
    }
}

// The tear-down keeps the log's end for the dump; a later read of a log
// without a line feed replaces it with nothing.
TEST_F(LogReadersTest, ATailWithoutLineFeedBecomesEmpty) {
    write_vm_log("stale\n");
    capture_log();
    vm.tear_down();
    log();
    write_vm_log(std::string(9000, 'x'));
    EXPECT_EQ("", vm_log_shown());
}

// The start finds the VM process's id at the head of a long log.
TEST_F(LogReadersTest, AWholeReadKeepsEverything) {
    fake.answer("showvminfo", "name=\"velix_vm\"\nVMState=\"poweroff\"\n", 2);
    write_vm_log("00:00:00.000 Process ID: 4711\n" + std::string(20000, 'y'));
    capture_log();
    EXPECT_EQ(0, vm.bring_up(false, [] { return false; }));
    log();
    EXPECT_EQ(4711, vm.facts().vm_pid);
}

// After a tear-down the VM's logs may be gone: the dump shows the ends the
// tear-down kept, and nothing for the service log and the trace.
TEST_F(LogReadersTest, AMissingLogLeavesTheTextAlone) {
    use_home();
    write_vm_log("previous vm log\n");
    write_file("velix_vm/Logs/VBoxStartup.log", "previous startup log\n");
    capture_log();
    vm.tear_down();
    log();
    std::filesystem::remove_all("velix_vm");
    std::filesystem::remove("vbox_trace.txt");
    EXPECT_EQ((Lines{"", "previous vm log\n", "previous startup log\n", ""}), dump());
}

// The readers follow the VM's name and the hypervisor's home handed in.
TEST_F(LogReadersTest, EachReaderReadsItsOwnFile) {
    use_home();
    write_vm_log("another VM's log\n");
    write_file("velix_vm/Logs/VBoxStartup.log", "another VM's startup log\n");
    settings.vm_base_name = "velix_own";
    configure();
    std::filesystem::create_directories("velix_own/Logs");
    write_file("home/VBoxSVC.log", "service\n");
    write_file("velix_own/Logs/VBox.log", "vm\n");
    write_file("vbox_trace.txt", "trace\n");
    write_file("velix_own/Logs/VBoxStartup.log", "startup\n");
    EXPECT_EQ((Lines{"service\n", "vm\n", "startup\n", "trace\n"}), dump());
}

TEST_F(LogReadersTest, RelaysEachNewGuestLineOnce) {
    start();
    write_vm_log(
        "00:00:01.000100 Guest Log: boot started\n"
        "00:00:01.000100 Guest Log: same stamp, not relayed\n"
        "00:00:02.000000 timer: mode 2\n"
        "bad stamp Guest Log: never\n"
        "00:00:03.5 Guest Log: 100% done, %s %n kept as text\n"
        "00:00:04.000000 Guest Log: no line feed yet");
    EXPECT_EQ((Lines{"Guest Log: boot started", "Guest Log: 100% done, %s %n kept as text"}), relay());
    EXPECT_EQ(3, VBOX_VM_PROBE::guest_log_stamp(vm).seconds);
    EXPECT_EQ(5, VBOX_VM_PROBE::guest_log_stamp(vm).fraction);

    // The same log again relays nothing; a newer line is relayed alone.
    EXPECT_TRUE(relay().empty());
    write_vm_log(
        "00:00:03.5 Guest Log: 100% done, %s %n kept as text\n"
        "00:00:03.4 Guest Log: older\n"
        "01:00:00.0 Guest Log: an hour later\n");
    EXPECT_EQ((Lines{"Guest Log: an hour later"}), relay());
    EXPECT_EQ(1, VBOX_VM_PROBE::guest_log_stamp(vm).hours);
}

// Before this run has started the VM, the log is an earlier run's: none of
// its lines is relayed again, and they do not hide the new log's lines.
TEST_F(LogReadersTest, RelaysNothingOfAnEarlierRunsLog) {
    const std::string earlier = "00:00:09.000000 Guest Log: earlier run\n";
    write_vm_log(earlier);
    EXPECT_TRUE(relay().empty());
    EXPECT_EQ(0, VBOX_VM_PROBE::guest_log_stamp(vm).seconds);
    for (const std::string& line : start(earlier)) EXPECT_EQ(std::string::npos, line.find("Guest Log:")) << line;
    write_vm_log("00:00:01.000000 Guest Log: this run\n");
    EXPECT_EQ((Lines{"Guest Log: this run"}), relay());
}

// A poll reads the log's end once for both of its uses: the classifiers see
// the end the dump shows, and the guest lines relayed are the complete ones
// among the log's last 16384 bytes, up to a NUL; for logs around both
// limits, with NULs, missing or empty.
TEST_F(LogReadersTest, OneReadOfAPollMatchesTheTwoReaders) {
    // How far back a poll's look relays guest lines.
    constexpr size_t RELAY_BYTES = 16384;
    const long tail = static_cast<long>(vboxmanage::VM_LOG_TAIL_BYTES);
    const std::string needle = "VERR_DISK_FULL";
    struct LINE {
        size_t start, end;  // end: the line feed's position
        int second;
        bool guest;
    };
    const struct {
        size_t size;
        size_t nul_at;  // >= size: none
    } cases[] = {{0, 1}, {100, 100}, {8076, 9000}, {8077, 9000}, {12000, 99999}, {16300, 99999},
                 {16400, 99999}, {40000, 99999}, {40000, 40000 - 9000}, {40000, 40000 - 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " NUL at " + std::to_string(c.nul_at));
        std::string text;
        std::vector<LINE> lines;
        for (int second = 0; text.size() < c.size; second++) {
            size_t start = text.size();
            text += "00:00:" + std::to_string(second) + ".000 " + (second % 3 ? "Guest Log: line " : "other ") +
                    std::string(static_cast<size_t>(second % 150), 'x') + "\n";
            lines.push_back({start, text.size() - 1, second, second % 3 != 0});
        }
        text.resize(c.size);
        if (c.nul_at < c.size) text[c.nul_at] = '\0';

        size_t window = c.size > RELAY_BYTES ? c.size - RELAY_BYTES : 0;
        Lines expected;
        int last_second = 0;
        for (const LINE& line : lines) {
            bool cut_by_nul = c.nul_at >= window && c.nul_at <= line.end;
            if (!line.guest || line.start < window || line.end >= c.size || cut_by_nul) continue;
            size_t guest = text.find("Guest Log:", line.start);
            expected.push_back(text.substr(guest, line.end - guest));
            last_second = line.second;
        }
        start();
        write_vm_log(text);
        EXPECT_EQ(expected, relay());
        EXPECT_EQ(last_second, VBOX_VM_PROBE::guest_log_stamp(vm).seconds);

        // The needle somewhere in the log, or nowhere (-1), after a look at
        // a log that had it.
        const long positions[] = {-1,
                                  3,
                                  static_cast<long>(c.size) - tail - 30,
                                  static_cast<long>(c.size) - tail + 3,
                                  static_cast<long>(c.size) - tail + 120,
                                  static_cast<long>(c.nul_at) - 20,
                                  static_cast<long>(c.nul_at) + 20,
                                  static_cast<long>(c.size) - 30};
        for (long p : positions) {
            std::string with_needle = text;
            if (p >= 0) {
                size_t at = static_cast<size_t>(p);
                if (at + needle.size() > c.size || (c.nul_at >= at && c.nul_at < at + needle.size())) continue;
                with_needle.replace(at, needle.size(), needle);
            }
            write_vm_log(needle + " previous\n");
            relay();
            write_vm_log(with_needle);
            relay();
            bool shown = vm_log_shown().find(needle) != std::string::npos;
            EXPECT_EQ(shown, vm.log_shows_disk_full()) << "needle at " << p;
        }
    }

    // A missing log leaves the end read before; nothing is relayed.
    start();
    write_vm_log("00:00:01.000 " + needle + "\n");
    relay();
    std::filesystem::remove("velix_vm/Logs/VBox.log");
    EXPECT_TRUE(relay().empty());
    EXPECT_TRUE(vm.log_shows_disk_full());
}

}  // namespace
