#!/bin/sh
# Builds the libFuzzer targets of tests/fuzz (build-fuzz/, clang, ASan and
# UBSan) and runs each for a given time, several at once, seeded from its
# checked-in corpus tests/fuzz/corpus/<target>/. Inputs that add coverage
# go to build-fuzz/fuzz-runs/<target>/corpus/, which later runs reuse; a
# crash, leak, time-out or sanitizer report leaves its input there as
# crash-*, leak-*, timeout-* or oom-* and fails the script.
#
# Usage: scripts/fuzz.sh [-t seconds] [-j parallel-runs] [target...]
#   -t  time of each run (default 20)
#   -j  runs at the same time (default: the number of cores)
#   target: a name such as vbox_job (default: every target)
# Replay one input: build-fuzz/bin/fuzz_<target> <file>
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-fuzz
runs=$build/fuzz-runs

# One run of one target; called by the script itself for each target.
if [ "${1:-}" = "--run-one" ]; then
    target=$2
    seconds=$3
    dir=$runs/$target
    rm -rf "$dir/tmp"
    mkdir -p "$dir/corpus" "$dir/tmp"
    # The targets work in a directory of their own under TMPDIR; standard
    # error (the product's log lines) is closed, the reports still appear.
    status=0
    TMPDIR=$dir/tmp "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=25 \
        -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$dir/" \
        "$dir/corpus" "$root/tests/fuzz/corpus/$target" >"$dir/log" 2>&1 || status=$?
    rm -rf "$dir/tmp"
    inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
    if [ "$status" -eq 0 ]; then
        echo "fuzz_$target: ${inputs:-?} inputs in ${seconds} s, no failure"
    else
        tail -n 60 "$dir/log"
        echo "fuzz_$target: FAILED (status $status) after ${inputs:-?} inputs; inputs in $dir/"
    fi
    exit "$status"
fi

seconds=20
parallel=$(nproc 2>/dev/null || echo 2)
while getopts t:j: option; do
    case $option in
        t) seconds=$OPTARG ;;
        j) parallel=$OPTARG ;;
        *) echo "usage: $0 [-t seconds] [-j parallel-runs] [target...]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

targets="$*"
if [ -z "$targets" ]; then
    for src in tests/fuzz/*_fuzz.cpp; do
        targets="$targets $(basename "$src" _fuzz.cpp)"
    done
fi

echo "=== build-fuzz ==="
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELP_FUZZ=ON >/dev/null
cmake --build "$build" -j "$parallel" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

echo "=== fuzzing: $seconds s per target, $parallel at a time ==="
if printf '%s\n' $targets | xargs -P "$parallel" -I '{}' "$0" --run-one '{}' "$seconds"; then
    echo "=== fuzzing passed ==="
else
    echo "fuzzing failed" >&2
    exit 1
fi
