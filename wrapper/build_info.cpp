#include "wrapper/build_info.h"

// KELP_BUILD_TYPE comes from the build configuration.
const char* build_type() {
    return KELP_BUILD_TYPE;
}

const char* build_target() {
#if defined(__x86_64__)
    return "64-bit x86";
#elif defined(__i386__)
    return "32-bit x86";
#else
    return "other target";
#endif
}
