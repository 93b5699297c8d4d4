#!/bin/sh
# Builds and tests every configuration: the normal 64-bit build (build/),
# an ASan+UBSan build (build-asan/), a 32-bit build (build-m32/) and a
# ThreadSanitizer build (build-tsan/) that runs the tests of the threaded
# client runtime. Stops at the first failure.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
./scripts/setup.sh

# run_config DIR "CTEST FILTER" CMAKE-OPTIONS...
run_config() {
    dir=$1
    filter=$2
    shift 2
    echo "=== $dir ==="
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 900 ${filter:+-R "$filter"})
}

run_config build ""
run_config build-asan "" -DKELP_SANITIZE=ON
run_config build-m32 "" -DKELP_M32=ON
run_config build-tsan "^(runtime|velix_client)_" -DKELP_TSAN=ON
echo "=== all configurations passed ==="
