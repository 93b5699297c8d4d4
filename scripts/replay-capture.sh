#!/bin/sh
# Captures the VBoxManage replay and trace files of every exit-row run and
# of the demo from one checkout, for replay-compare.sh.
#
# Usage: replay-capture.sh [--fast] <repo-dir> <out-dir>
#   Builds <repo-dir>/build (RelWithDebInfo, -j ${JOBS:-6}), runs the
#   exit-row end-to-end tests (exit_rows_test, exit_rows_slow_test and the
#   host-faults test that keeps Row01VBoxManageMissing) at -j 8, then the
#   demo (scripts/demo.sh, stdin closed), and copies each case's
#   vbox_replay.txt and vbox_trace.txt into <out-dir>/<case>/ (the demo's
#   into <out-dir>/demo/). --fast leaves out the slow rows (they take ten
#   minutes of wall time, little CPU).
#   The test and demo output goes to <out-dir>/capture.log. A test that
#   fails keeps no folder, so it shows as a missing case in replay-compare.sh.
set -eu
fast=no
if [ "${1:-}" = "--fast" ]; then
    fast=yes
    shift
fi
[ $# -eq 2 ] || { echo "usage: $0 [--fast] <repo-dir> <out-dir>" >&2; exit 2; }
repo=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
jobs=${JOBS:-6}
log=$out/capture.log
: >"$log"
started=$(date +%s)

echo "building $repo/build ..."
cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >>"$log" 2>&1
cmake --build "$repo/build" -j "$jobs" >>"$log" 2>&1 || { echo "build failed; see $log" >&2; exit 1; }

kept=$repo/build/log-fixtures/exit-rows
rm -rf "$kept"
select='ExitRows|HostFaultsTest\.AMissingVBoxManageIsNamed'
exclude=
[ "$fast" = no ] || exclude='-LE slow'
echo "running the exit-row tests ..."
tests_status=0
# shellcheck disable=SC2086
(cd "$repo/build" && ctest -j 8 --timeout 900 --output-on-failure -R "$select" $exclude) >>"$log" 2>&1 ||
    tests_status=$?

echo "running the demo ..."
demo_work=$(mktemp -d /tmp/kelp-capture-demo.XXXXXX)
demo_status=0
KELP_BUILD_DIR="$repo/build" "$repo/scripts/demo.sh" "$demo_work" </dev/null >>"$log" 2>&1 || demo_status=$?

count=0
for dir in "$kept"/*/; do
    [ -d "$dir" ] || continue
    name=$(basename "$dir")
    mkdir -p "$out/$name"
    for f in vbox_replay.txt vbox_trace.txt; do
        [ ! -f "$dir/$f" ] || cp "$dir/$f" "$out/$name/$f"
    done
    count=$((count + 1))
done
mkdir -p "$out/demo"
for f in vbox_replay.txt vbox_trace.txt; do
    [ ! -f "$demo_work/slot/$f" ] || cp "$demo_work/slot/$f" "$out/demo/$f"
done
rm -rf "$demo_work"

echo "captured $count exit-row cases and the demo into $out in $(($(date +%s) - started)) s"
[ "$tests_status" -eq 0 ] || echo "WARNING: some exit-row tests failed (status $tests_status); see $log" >&2
[ "$demo_status" -eq 0 ] || echo "WARNING: the demo ended with status $demo_status; see $log" >&2
[ "$tests_status" -eq 0 ] && [ "$demo_status" -eq 0 ]
