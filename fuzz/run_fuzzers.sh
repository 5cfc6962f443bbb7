#!/usr/bin/env bash
# Runs each fuzz target of BUILD_DIR (default build-fuzz) for a fixed number
# of inputs, starting from its seed corpus in fuzz/corpus/<name>/, with a
# fixed seed, so that a run is repeatable and takes about as long on any
# machine. Any crash, hang (over 10 s on one input), sanitizer report, leak
# or memory blow-up fails the run; the input that did it is kept in
# BUILD_DIR/fuzz-findings/ and shown here.
#   fuzz/run_fuzzers.sh [BUILD_DIR]
# MODELTEST_FUZZ_SCALE multiplies the numbers of inputs (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-fuzz}"
scale="${MODELTEST_FUZZ_SCALE:-1}"

# Inputs per target: the line input is the slowest, since every input draws
# a screen and edits lines key by key.
targets=(music:200000 input_line:40000 results_log:200000 classroom_request:200000)

findings="$build/fuzz-findings"
rm -rf "$findings"
mkdir -p "$findings"
passed=0
failed=0
for entry in "${targets[@]}"; do
  name="${entry%%:*}"
  runs=$(( ${entry##*:} * scale ))
  # New inputs go to a scratch corpus, so the seeds in the repository stay
  # as they are.
  work="$(mktemp -d)"
  start=$(date +%s.%N)
  if "$build/fuzz/fuzz_$name" -seed=1 -runs="$runs" -max_len=2048 -timeout=10 -rss_limit_mb=4096 \
      -artifact_prefix="$findings/$name-" -print_final_stats=1 "$work" "fuzz/corpus/$name" \
      >"$findings/$name.log" 2>&1; then
    passed=$((passed + 1))
    status=passed
  else
    failed=$((failed + 1))
    status=FAILED
    tail -n 60 "$findings/$name.log"
  fi
  end=$(date +%s.%N)
  done_line=$(grep -E '^Done [0-9]+ runs' "$findings/$name.log" | tail -n 1 || true)
  printf 'fuzz_%s: %s, %s inputs in %s s (%s)\n' "$name" "$status" "$runs" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')" "${done_line:-no summary}"
  for kept in "$findings/$name-"*; do
    if [ -e "$kept" ]; then echo "  kept: $kept"; fi
  done
  rm -rf "$work"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
