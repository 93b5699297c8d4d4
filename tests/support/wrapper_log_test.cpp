#include "support/wrapper_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>

TEST(WrapperLog, LineHasTimeStampProcessIdAndMessage) {
    testing::internal::CaptureStderr();
    int n = wrapper_log("Feature: Checkpoint interval offset (%d seconds)", 42);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, static_cast<int>(strlen("Feature: Checkpoint interval offset (42 seconds)")));
    std::regex line("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\(" + std::to_string(getpid()) +
                    "\\): Feature: Checkpoint interval offset \\(42 seconds\\)\n");
    EXPECT_TRUE(std::regex_match(out, line)) << out;
}

TEST(WrapperLog, NullFormatWritesNothing) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(wrapper_log(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
