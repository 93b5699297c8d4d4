#include "support/number_util.h"

#include <climits>
#include <cmath>

int truncated_int(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

bool version_newer_than(const int have[3], int major, int minor, int release) {
    const int wanted[3] = {major, minor, release};
    for (int i = 0; i < 3; ++i) {
        if (have[i] != wanted[i]) return have[i] > wanted[i];
    }
    return false;
}
