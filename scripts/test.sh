#!/bin/sh
# Builds and tests every configuration: the normal 64-bit build (build/,
# whose installation and packages are then checked by package-check.sh),
# an ASan+UBSan build (build-asan/) and a 32-bit build (build-m32/), each
# with all its fast and end-to-end tests, and a ThreadSanitizer build
# (build-tsan/) with the tests of the threaded client runtime. The tests
# labelled "slow" (minutes of waiting by nature) run once, from the normal
# build, in the background while the other configurations build. A
# Release build of the product, the tools and the benchmarks (build-bench/,
# as scripts/bench.sh uses it) is built as well, so that the optimiser's
# warnings are seen; of the test programs it builds and runs only the
# support library's unit tests, as a check. The sanitizer builds compile at
# -O1, and they and the 32-bit build keep only line tables as debug
# information (-g1); the normal build uses the project's flags. Then
# every fuzz target (build-fuzz/, clang) runs for 20 seconds, as many at
# once as there are cores; a crash, leak or sanitizer report fails it.
# Fails when any configuration fails.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# Most unit tests wait on timers or for child processes part of their
# time; end-to-end and slow tests mostly wait for a task's wall-clock time.
# So they run with more parallel jobs than there are cores.
unit_jobs=$((jobs * 2))
wait_jobs=$((jobs * 8))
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

test_config() {
    run_ctest "$1" -j "$unit_jobs" -LE 'slow|e2e'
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

# The Release build holds the product, the tools and the benchmarks; of the
# test programs only the support library's, which it runs, are built.
configure build-bench -DCMAKE_BUILD_TYPE=Release -DKELP_BENCH=ON -DKELP_TESTS_IN_ALL=OFF
support_tests=""
for src in tests/support/*_test.cpp; do
    support_tests="$support_tests support_$(basename "$src" .cpp)"
done
cmake --build build-bench -j "$jobs" --target all bench $support_tests
run_ctest build-bench -j "$unit_jobs" -R '^support_' -LE 'slow|e2e'

# -O1 and -g1 (line tables, which the sanitizers' stack traces use) halve
# the time these builds take.
configure build-asan -DKELP_SANITIZE=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
cmake --build build-asan -j "$jobs"
test_config build-asan

configure build-m32 -DKELP_M32=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
cmake --build build-m32 -j "$jobs"
test_config build-m32

configure build-tsan -DKELP_TSAN=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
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
