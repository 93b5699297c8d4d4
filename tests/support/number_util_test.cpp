#include "support/number_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

TEST(TruncatedInt, TruncatesTowardZeroAndHoldsToTheRangeOfAnInt) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int expected;
    } cases[] = {
        {0, 0},
        {2.9, 2},
        {-2.9, -2},
        {-0.5, 0},
        {2147483646.9, INT_MAX - 1},
        {2147483647.0, INT_MAX},
        {1e300, INT_MAX},
        {inf, INT_MAX},
        {-2147483647.9, INT_MIN + 1},
        {-2147483648.0, INT_MIN},
        {-1e300, INT_MIN},
        {-inf, INT_MIN},
        {std::nan(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, truncated_int(c.value)) << c.value;
}

TEST(VersionNewerThan, TheFirstNumberThatDiffersDecides) {
    const int have[3] = {5, 2, 10};
    const struct {
        int major, minor, release;
        bool newer;
    } cases[] = {
        {5, 2, 10, false},  // equal is not newer
        {5, 2, 9, true},
        {5, 2, 11, false},
        {5, 1, 99, true},   // a later minor outweighs any release
        {5, 3, 0, false},
        {4, 99, 99, true},  // a later major outweighs the rest
        {6, 0, 0, false},
        {-1, 0, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.newer, version_newer_than(have, c.major, c.minor, c.release))
            << c.major << "." << c.minor << "." << c.release;
    }
}

}  // namespace
