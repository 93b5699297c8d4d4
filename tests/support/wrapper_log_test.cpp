#include "support/wrapper_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

TEST(WrapperLog, LineHasTimeStampProcessIdAndMessage) {
    testing::internal::CaptureStderr();
    int n = wrapper_log("Feature: Checkpoint interval offset (%d seconds)", 42);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, static_cast<int>(strlen("Feature: Checkpoint interval offset (42 seconds)")));

    struct tm stamp {};
    const char* rest = strptime(out.c_str(), "%Y-%m-%d %H:%M:%S", &stamp);
    ASSERT_NE(rest, nullptr) << out;
    EXPECT_EQ(rest - out.c_str(), 19) << out;
    EXPECT_EQ(std::string(rest), " (" + std::to_string(getpid()) +
                                     "): Feature: Checkpoint interval offset (42 seconds)\n");
}

TEST(WrapperLog, NullFormatWritesNothing) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(wrapper_log(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
