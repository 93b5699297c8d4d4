// What the program says about its own build: the version numbers, and the
// build type and target it was compiled for.
#pragma once

constexpr int KELPVISOR_MAJOR_VERSION = 7;
constexpr int KELPVISOR_MINOR_VERSION = 7;
constexpr int KELPVISOR_RELEASE = 26183;

// The build type the build was configured with, followed by the sanitizers
// it carries, if any: "RelWithDebInfo", "Debug, ASan+UBSan". A build
// configured without a type says "none".
const char* build_type();

// "64-bit x86" or "32-bit x86" (any other processor: "other target").
const char* build_target();
