#!/bin/sh
# Builds and tests every configuration: the normal 64-bit build (build/,
# whose installation and packages are then checked by package-check.sh),
# an ASan+UBSan build (build-asan/) and a 32-bit build (build-m32/), each
# with all its fast and end-to-end tests, and a ThreadSanitizer build
# (build-tsan/) with the tests of the threaded client runtime. The tests
# labelled "slow" (minutes of waiting by nature) run once, from the normal
# build, in the background while the other configurations build. A
# Release build with the benchmarks (build-bench/, as scripts/bench.sh
# uses it) is built as well, so that the optimiser's warnings
# are seen; its unit tests of the support library run as a check. Then
# every fuzz target (build-fuzz/, clang) runs for 20 seconds, as many at
# once as there are cores; a crash, leak or sanitizer report fails it.
# Fails when any configuration fails.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# End-to-end and slow tests mostly wait for a task's wall-clock time, so
# they run with more parallel jobs than there are cores.
wait_jobs=$((jobs * 4))
./scripts/setup.sh

configure() {
    dir=$1
    shift
    echo "=== $dir ==="
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

run_ctest() {
    dir=$1
    shift
    (cd "$dir" && ctest --output-on-failure --timeout 900 "$@")
}

# Unit tests use the cores; end-to-end tests wait.
test_config() {
    run_ctest "$1" -j "$jobs" -LE 'slow|e2e'
    run_ctest "$1" -j "$wait_jobs" -L e2e -LE slow
}

configure build
cmake --build build -j "$jobs"
[ -f build/bin/guest-kit/initrd.img ] ||
    echo "No guest kit (its packages could not be installed): the real-guest tests will be skipped."
slow_log=build/slow-tests.log
run_ctest build -j 16 -L slow >"$slow_log" 2>&1 &
slow_pid=$!
trap 'kill "$slow_pid" 2>/dev/null || true' EXIT
test_config build
./scripts/package-check.sh build

configure build-bench -DCMAKE_BUILD_TYPE=Release -DKELP_BENCH=ON
cmake --build build-bench -j "$jobs" --target all bench
run_ctest build-bench -j "$jobs" -R '^support_' -LE 'slow|e2e'

configure build-asan -DKELP_SANITIZE=ON
cmake --build build-asan -j "$jobs"
test_config build-asan

configure build-m32 -DKELP_M32=ON
cmake --build build-m32 -j "$jobs"
test_config build-m32

configure build-tsan -DKELP_TSAN=ON
tsan_targets="velix_client_session_test"
for src in tests/runtime/*_test.cpp; do
    tsan_targets="$tsan_targets runtime_$(basename "$src" .cpp)"
done
cmake --build build-tsan -j "$jobs" --target $tsan_targets
run_ctest build-tsan -j "$jobs" -R '^(runtime|velix_client)_' -LE slow

./scripts/fuzz.sh -t 20 -j "$jobs"

echo "=== slow tests (build) ==="
if wait "$slow_pid"; then
    tail -n 4 "$slow_log"
else
    cat "$slow_log"
    echo "slow tests failed" >&2
    exit 1
fi
echo "=== all configurations passed ==="
