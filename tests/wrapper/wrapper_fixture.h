// Test fixture for the driver: each test runs in a fresh slot directory
// (the current directory while it runs) with a FAKE_VM and a FAKE_ENV, so
// that waits take no time and the ending calls are recorded instead of
// ending the process. transcript() runs a piece of the driver and returns
// what happened, in order: controller actions ("tear_down"), log messages
// ("log: <text>"; a multi-line note as "note: <its first line>"), sleeps
// ("sleep 5") and the ending call ("finish 194", "temporary 86400 <reason>
// notice").
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/runtime_state.h"
#include "runtime/velix_api.h"
#include "support/error_codes.h"
#include "tests/common/files.h"
#include "tests/common/log_messages.h"
#include "tests/common/temp_dir.h"
#include "tests/wrapper/fake_vm.h"
#include "wrapper/build_info.h"
#include "wrapper/driver_env.h"
#include "wrapper/exit_paths.h"
#include "wrapper/wrapper_state.h"

using Lines = std::vector<std::string>;

// The banner as a transcript shows it: the version, then the build type
// and target of this build.
inline std::string banner_line() {
    return std::string("log: kelpvisor (7.7.26183): starting (build type ") + build_type() + ", " +
           build_target() + ")";
}

// Thrown by FAKE_ENV where the real ending calls end the process.
struct RUN_ENDED {};

class FAKE_ENV final : public DRIVER_ENV {
public:
    double clock = 1000000;
    // Result of write_temporary_exit: 0, or E_FILE_OPEN for a marker that
    // cannot be written.
    int temporary_exit_result = 0;

    double now() override { return clock; }
    void sleep(double seconds) override {
        fprintf(stderr, "@sleep %g\n", seconds);
        clock += seconds;
    }
    int write_temporary_exit(int delay, const char* reason, bool notice) override {
        fprintf(stderr, "@temporary %d%s%s%s\n", delay, reason ? " " : "", reason ? reason : "",
                notice ? " notice" : "");
        return temporary_exit_result;
    }

protected:
    void do_finish(int status, const char* message, bool notice) override {
        if (message) {
            fprintf(stderr, "@finish %d %s%s\n", status, message, notice ? " notice" : "");
        } else {
            fprintf(stderr, "@finish %d\n", status);
        }
        throw RUN_ENDED();
    }
    // The end after a temporary exit's marker adds nothing to a transcript;
    // an end without one shows as "end <status>".
    void do_end_process(int status) override {
        if (status != 0) fprintf(stderr, "@end %d\n", status);
        throw RUN_ENDED();
    }
};

// Points the runtime at an in-memory client segment while it lives, so a
// test can read what was sent on status_out.
struct CLIENT_SEGMENT {
    SHM_AREA area;
    CLIENT_SEGMENT() {
        area.reset();
        client_channels = &area;
    }
    ~CLIENT_SEGMENT() { client_channels = nullptr; }
    CLIENT_SEGMENT(const CLIENT_SEGMENT&) = delete;
    CLIENT_SEGMENT& operator=(const CLIENT_SEGMENT&) = delete;
};

class WrapperTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(slot_dir_.path().empty());
        slot = slot_dir_.path();
        in_slot_.emplace(slot);
        ASSERT_TRUE(in_slot_->entered());
        state.env = &env;
        standalone_mode = false;
        velix_status.reread_app_info = 0;
    }

    // Back to the directory of the test program; the slot directory goes
    // with the fixture.
    void TearDown() override { in_slot_.reset(); }

    // Runs `body` with standard error captured; see the file comment.
    static Lines transcript(const std::function<void()>& body) {
        testing::internal::CaptureStderr();
        try {
            body();
        } catch (const RUN_ENDED&) {
        }
        return parse_transcript(testing::internal::GetCapturedStderr());
    }

    // Takes `end` when there is one, as the entry point and the loop do.
    void take_end(const MAYBE_END& end) {
        if (end) take_exit(state, vm, *end);
    }

    static Lines parse_transcript(const std::string& err) {
        Lines out;
        bool in_note = false;
        std::istringstream in(err);
        std::string line;
        std::string message;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '@') {
                out.push_back(line.substr(1));
                in_note = false;
            } else if (size_t body = log_message_start(line); body != std::string::npos) {
                message = line.substr(body);
                in_note = message.empty();
                out.push_back(in_note ? "note: " : "log: " + message);
            } else if (in_note && !out.empty() && out.back() == "note: ") {
                out.back() += line;
            } else if (!in_note && !out.empty()) {
                out.back() += "\n" + line;
            }
        }
        return out;
    }

    std::string slot;
    FAKE_VM vm;
    FAKE_ENV env;
    WRAPPER_STATE state;

private:
    TempDir slot_dir_{"wrapper_test"};
    std::optional<ScopedChdir> in_slot_;
};
