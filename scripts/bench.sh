#!/bin/sh
# Builds and runs the benchmarks (never part of the test run).
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELP_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)" --target kelp_bench
exec build-bench/bin/kelp_bench "$@"
