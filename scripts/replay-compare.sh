#!/bin/sh
# Compares two captures made by replay-capture.sh, case by case, after normalising
# what differs between any two runs (replay-normalise.py).
#
# Usage: replay-compare.sh [--common] <dirA> <dirB>
#   Prints the identical cases, then each differing or one-sided case with
#   the first lines of its diff (the whole diffs are kept in
#   ${KEEP:-a temporary directory}). Exit 0 only when every case of both
#   trees is present in both and identical. --common only lists the cases
#   one tree lacks (e.g. the slow rows of a "replay-capture.sh --fast" capture)
#   instead of counting them as differences.
set -eu
common=no
if [ "${1:-}" = "--common" ]; then
    common=yes
    shift
fi
[ $# -eq 2 ] || { echo "usage: $0 [--common] <dirA> <dirB>" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
work=${KEEP:-$(mktemp -d "${TMPDIR:-/tmp}/kelp-compare.XXXXXX")}
mkdir -p "$work/a" "$work/b"
for side in a b; do
    eval top=\$$side
    for dir in "$top"/*/; do
        [ -d "$dir" ] || continue
        name=$(basename "$dir")
        mkdir -p "$work/$side/$name"
        for f in "$dir"*; do
            [ -f "$f" ] || continue
            python3 "$here/replay-normalise.py" "$f" >"$work/$side/$name/$(basename "$f")"
        done
    done
done

same=""
skipped=""
nsame=0
ndiff=0
report=""
for name in $( (ls "$work/a"; ls "$work/b") | sort -u); do
    if [ ! -d "$work/a/$name" ] || [ ! -d "$work/b/$name" ]; then
        where=A
        [ -d "$work/a/$name" ] || where=B
        [ "$where" = A ] && other=B || other=A
        if [ "$common" = yes ]; then
            skipped="$skipped $name"
        else
            report="$report
--- $name: only in $where (the run in $other failed or did not keep it)"
            ndiff=$((ndiff + 1))
        fi
    elif diff -r -U 2 "$work/a/$name" "$work/b/$name" >"$work/$name.diff" 2>&1; then
        same="$same $name"
        nsame=$((nsame + 1))
        rm -f "$work/$name.diff"
    else
        report="$report
--- $name: differs ($(grep -c '^[-+][^-+]' "$work/$name.diff") changed lines; full diff in $work/$name.diff)
$(grep -v '^diff -r' "$work/$name.diff" | head -n 24)"
        ndiff=$((ndiff + 1))
    fi
done

echo "identical ($nsame):$same" | fold -s -w 100
[ -z "$skipped" ] || echo "in one tree only, not compared:$skipped" | fold -s -w 100
if [ "$ndiff" -eq 0 ]; then
    echo "ALL IDENTICAL: $nsame cases"
    [ -n "${KEEP:-}" ] || rm -rf "$work"
    exit 0
fi
echo
echo "differing ($ndiff):$report"
echo
echo "NOT IDENTICAL: $ndiff of $((nsame + ndiff)) cases differ (normalised trees in $work)"
exit 1
