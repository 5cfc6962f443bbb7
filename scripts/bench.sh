#!/usr/bin/env bash
# Builds and runs the graphics benchmark: the pixel rasterisers side by side
# with memset and OpenCV on the same 640x350 one-byte image. OpenCV is needed
# by the benchmark only, so it is installed here and not by setup.sh.
#   scripts/bench.sh [benchmark option...]   e.g. --benchmark_filter=flood
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh libbenchmark-dev libopencv-imgproc-dev
if [ ! -x build/bench/bench_graphics ]; then
  echo "bench_graphics was not built (Google Benchmark or OpenCV not found)" >&2
  exit 1
fi
build/bench/bench_graphics --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
# The classroom server: a class of 30, and a school of 2,000 among idle and
# slow connections (about 80 s).
build/bench/bench_classroom
