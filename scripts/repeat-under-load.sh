#!/usr/bin/env bash
# Runs one test many times while every core is kept busy, to show that a
# test about threads passes every time, not just on a quiet machine:
#   scripts/repeat-under-load.sh [TEST_BINARY] [GTEST_FILTER] [REPEATS]
# The default is the tone queue's two-thread test, 200 times, from build/.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/tones_test}
filter=${2:-ToneQueueTest.APlayerAndATickOnTwoThreadsNeverLeaveAnEntryUnplayed}
repeats=${3:-200}
[ -x "$binary" ] || { echo "repeat-under-load: no $binary (build it first)" >&2; exit 1; }

# One busy loop a core, at the lowest priority so that the test still gets
# its turns, stopped however this script ends.
load=()
for _ in $(seq "$(nproc)"); do
  nice -n 19 bash -c "while :; do :; done" &
  load+=($!)
done
trap 'kill "${load[@]}" 2>/dev/null || true; rm -f "${out:-}"' EXIT

out=$(mktemp)
failed=0
for i in $(seq "$repeats"); do
  if ! "$binary" --gtest_filter="$filter" --gtest_brief=1 >"$out" 2>&1; then
    failed=$((failed + 1))
    echo "run $i failed:"
    cat "$out"
  fi
done

echo "$filter: $((repeats - failed)) of $repeats passed under load on $(nproc) cores"
[ "$failed" -eq 0 ]
