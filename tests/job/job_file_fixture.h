// Test fixture for the job file reader: every test runs in a fresh slot
// directory of its own, writes "vbox_job.xml" there, parses it and looks
// at the result code, the record and the wrapper log lines written.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/vbox_job.h"
#include "tests/common/files.h"
#include "tests/common/log_messages.h"
#include "tests/common/temp_dir.h"

class JobFileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(in_slot_.entered()); }

    // Parses the slot's job file into `job`, collecting the log messages
    // (the text after the time stamp and process id) in `log`.
    int parse_slot() {
        testing::internal::CaptureStderr();
        int rc = job.parse();
        log = log_messages(testing::internal::GetCapturedStderr());
        return rc;
    }

    int parse_text(const std::string& content) {
        write_file("vbox_job.xml", content);
        return parse_slot();
    }

    static std::string unexpected(const std::string& item) {
        return "VBOX_JOB::parse(): unexpected text " + item;
    }

    VBOX_JOB job;
    std::vector<std::string> log;

private:
    TempDir slot_{"job_test"};
    ScopedChdir in_slot_{slot_.path()};
};

using Log = std::vector<std::string>;
