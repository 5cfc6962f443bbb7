#!/usr/bin/env bash
# Builds and runs the benchmark of the ways of presenting the picture in the
# desktop window, in a private virtual X server, one way per process (the
# resident memory and threads it reports are the process's own).
#   scripts/bench_present.sh [benchmark option...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh libbenchmark-dev xvfb
if [ ! -x build/bench/bench_present ]; then
  echo "bench_present was not built (Google Benchmark or SDL2 not found)" >&2
  exit 1
fi
work=$(mktemp -d)
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# Large enough for a 1920x1440 window; depth 24 as a desktop's.
Xvfb -displayfd 3 -screen 0 2048x1536x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
display=$(cat "$work/display")
export DISPLAY=":$display"
for way in surface software gl; do
  build/bench/bench_present --benchmark_filter="/$way/" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true "$@"
done
