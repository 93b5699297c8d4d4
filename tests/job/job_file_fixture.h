// Test fixture for the job file reader: every test runs in a fresh slot
// directory of its own, writes "vbox_job.xml" there, parses it and looks
// at the result code, the record and the wrapper log lines written.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "job/vbox_job.h"

class JobFileTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/job_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        slot_ = pattern;
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(slot_);
    }

    void TearDown() override {
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(slot_);
    }

    static void write_file(const std::string& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }

    // Parses the slot's job file into `job`, collecting the log messages
    // (the text after the time stamp and process id) in `log`.
    int parse_slot() {
        testing::internal::CaptureStderr();
        int rc = job.parse();
        log = messages(testing::internal::GetCapturedStderr());
        return rc;
    }

    int parse_text(const std::string& content) {
        write_file("vbox_job.xml", content);
        return parse_slot();
    }

    // Splits captured standard error into wrapper log messages; a line
    // without the log prefix continues the message before it.
    static std::vector<std::string> messages(const std::string& err) {
        std::vector<std::string> out;
        size_t pos = 0;
        while (pos < err.size()) {
            size_t end = err.find('\n', pos);
            if (end == std::string::npos) end = err.size();
            std::string line = err.substr(pos, end - pos);
            size_t body = message_start(line);
            if (body != std::string::npos) {
                out.push_back(line.substr(body));
            } else if (!out.empty()) {
                out.back() += "\n" + line;
            } else {
                out.push_back(line);
            }
            pos = end + 1;
        }
        return out;
    }

    // Offset of the message after "YYYY-MM-DD HH:MM:SS (pid): ", or npos.
    static size_t message_start(const std::string& line) {
        const char* shape = "dddd-dd-dd dd:dd:dd (";
        size_t n = strlen(shape);
        if (line.size() < n) return std::string::npos;
        for (size_t i = 0; i < n; ++i) {
            bool ok = shape[i] == 'd' ? isdigit(static_cast<unsigned char>(line[i])) != 0
                                      : line[i] == shape[i];
            if (!ok) return std::string::npos;
        }
        size_t close = line.find("): ", n);
        if (close == std::string::npos || close == n) return std::string::npos;
        for (size_t i = n; i < close; ++i)
            if (!isdigit(static_cast<unsigned char>(line[i]))) return std::string::npos;
        return close + 3;
    }

    static std::string unexpected(const std::string& item) {
        return "VBOX_JOB::parse(): unexpected text " + item;
    }

    VBOX_JOB job;
    std::vector<std::string> log;

private:
    std::filesystem::path slot_;
    std::filesystem::path old_dir_;
};

using Log = std::vector<std::string>;
