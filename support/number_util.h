// Small numeric rules that the layers above share: a double held to an
// int, and the order of version numbers.
#pragma once

// `value` truncated toward zero and held to the range of an int; NaN gives
// 0. For values read from outside, which may be of any size.
int truncated_int(double value);

// Whether the version `have` (major, minor, release) is later than
// major.minor.release; the first number that differs decides.
bool version_newer_than(const int have[3], int major, int minor, int release);
