#!/usr/bin/env bash
# Runs one test many times while every core is kept busy, to show that a
# test about threads passes every time, not just on a quiet machine:
#   scripts/repeat-under-load.sh [TEST_BINARY] [GTEST_FILTER] [REPEATS]
# The default is the tone queue's two-thread test, 200 times, from build/.
#   scripts/repeat-under-load.sh --command REPEATS COMMAND [ARG...]
# runs a command instead (from the top of the tree), e.g. the browser tests
# on two cores:
#   taskset -c 0,1 scripts/repeat-under-load.sh --command 10 scripts/test-web.sh --built
# The output of each failed run is kept in a file, its name printed.
# The load has as many loops as the cores this script may run on (nproc
# counts those a taskset leaves it).
set -euo pipefail
cd "$(dirname "$0")/.."
command=()
if [ "${1:-}" = --command ]; then
  repeats=${2:?repeat-under-load: --command REPEATS COMMAND}
  shift 2
  [ "$#" -gt 0 ] || { echo "repeat-under-load: no command" >&2; exit 1; }
  command=("$@")
  name="$*"
else
  binary=${1:-build/tones_test}
  filter=${2:-ToneQueueTest.APlayerAndATickOnTwoThreadsNeverLeaveAnEntryUnplayed}
  repeats=${3:-200}
  [ -x "$binary" ] || { echo "repeat-under-load: no $binary (build it first)" >&2; exit 1; }
  name=$filter
fi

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
  if [ "${#command[@]}" -gt 0 ]; then
    started=$SECONDS
    if "${command[@]}" >"$out" 2>&1; then
      echo "run $i passed ($((SECONDS - started)) s)"
    else
      failed=$((failed + 1))
      kept=$(mktemp "${TMPDIR:-/tmp}/repeat-under-load-run$i-XXXXXX")
      cp "$out" "$kept"
      echo "run $i failed ($((SECONDS - started)) s): its output is in $kept"
    fi
  elif ! "$binary" --gtest_filter="$filter" --gtest_brief=1 >"$out" 2>&1; then
    failed=$((failed + 1))
    echo "run $i failed:"
    cat "$out"
  fi
done

echo "$name: $((repeats - failed)) of $repeats passed under load on $(nproc) cores"
[ "$failed" -eq 0 ]
