#!/usr/bin/env bash
# Installs what is missing, builds each tree once and runs the whole test
# suite, stage by stage (the sanitizer and fuzz trees are built beside the
# test stages); at the end (also when a stage fails) a table of the stages
# and their wall times.
#   scripts/test.sh        (JOBS: parallel build and test jobs, default all cores)
# The trees: build/ (the host build, the Debian package's too), build-fuzz/
# (clang's libFuzzer), build-win/ (the Windows program), build-web/ (the
# browser version), build-asan/ (the suite under the sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."
export JOBS=${JOBS:-$(nproc)}

# apt-get update at most once in this run, whichever script needs it first.
MODELTEST_APT_STAMP=$(mktemp)
export MODELTEST_APT_STAMP

stage_names=()
stage_times=()
current=""
current_start=0
stage() {
  current=$1
  shift
  echo "=== $current"
  current_start=$(date +%s)
  "$@"
  stage_names+=("$current")
  stage_times+=($(($(date +%s) - current_start)))
  current=""
}
report() {
  local status=$? i total=0
  rm -f "$MODELTEST_APT_STAMP"
  echo
  printf '%-22s %9s\n' stage "wall time"
  for i in "${!stage_names[@]}"; do
    printf '%-22s %6d:%02d\n' "${stage_names[$i]}" $((stage_times[i] / 60)) $((stage_times[i] % 60))
    total=$((total + stage_times[i]))
  done
  if [ -n "$current" ]; then
    local spent=$(($(date +%s) - current_start))
    printf '%-22s %6d:%02d  FAILED\n' "$current" $((spent / 60)) $((spent % 60))
    total=$((total + spent))
  fi
  printf '%-22s %6d:%02d\n' total $((total / 60)) $((total % 60))
  # The builds beside the tests, whose time is within the stages above.
  if [ -s "$beside_times" ]; then
    local name seconds
    while read -r seconds name; do
      printf '%-22s %6d:%02d  (beside the tests)\n' "$name" $((seconds / 60)) $((seconds % 60))
    done <"$beside_times"
  fi
  local pid
  for pid in "${beside_pids[@]}"; do kill_tree "$pid"; done
  rm -f "$beside_times"
  if [ -n "$current" ]; then
    echo "scripts/test.sh: the stage \"$current\" failed (status $status)"
  fi
}
trap report EXIT

# --- builds beside the tests ---------------------------------------------------
# The Windows, sanitizer and fuzz trees are built while the test stages run,
# at the lowest priority: they take the cores the tests leave idle (the
# tests mostly wait on pages, tunes and timers) and yield them whenever a
# test wants them. Each chain of builds writes build-beside-NAME.log, shown
# if one fails; `beside_wait NAME` waits for a chain.
declare -A beside_pids=()
beside_times=$(mktemp)
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
beside() {
  local chain=$1
  shift
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    while [ $# -gt 0 ]; do
      local name=$1 fn=$2 start
      shift 2
      start=$(date +%s)
      echo "=== $name (beside the tests)"
      "$fn"
      echo "$(($(date +%s) - start)) $name" >>"$beside_times"
    done
  ) >"build-beside-$chain.log" 2>&1 &
  beside_pids[$chain]=$!
}
beside_wait() {
  local chain=$1 status=0
  wait "${beside_pids[$chain]}" || status=$?
  unset "beside_pids[$chain]"
  if [ "$status" -ne 0 ]; then
    echo "a build beside the tests failed (status $status); the end of build-beside-$chain.log:"
    tail -n 200 "build-beside-$chain.log"
    return "$status"
  fi
}

# The packages of every stage, installed together: the Windows build's first,
# since it may add deb-src entries that the one update must see.
host_and_test_packages=(
  xvfb xdotool x11-utils x11-xkb-utils x11-xserver-utils imagemagick sox
  x11-apps evilwm python3 debootstrap lintian
  man-db groff-base             # the manual pages checked as lintian does (tests/docs)
  wine wine64 util-linux mount iproute2  # iproute2: the package and Wine tests' network namespaces
  locales                       # the Russian locale a Wine test makes for itself (localedef)
  clang libclang-rt-14-dev      # the fuzz targets: clang's libFuzzer and sanitizers
  shellcheck                    # scripts/lint.sh shell
  emscripten chromium firefox-esr  # the browser version and its tests
  postgresql postgresql-common  # the class store's tests (clusters of their own: pg_createcluster)
  haproxy                       # several classroom servers behind a load balancer (tests, bench)
  openssl curl libnss3-tools    # HTTPS through HAProxy: a throw-away authority, clients that check it (certutil: Chromium's store)
  postgresql-15-auto-failover   # pg_autoctl: a primary, a synchronous standby and their monitor (failover tests)
  zbar-tools librsvg2-bin       # the teacher's QR code read back by its test
)
packages() {
  scripts/build-windows.sh --packages
  scripts/packages.sh "${host_and_test_packages[@]}"
}
stage "packages" packages

# The fuzz targets, built with clang, each run for a fixed number of inputs.
fuzz_build() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMODELTEST_FUZZ=ON -DMODELTEST_DESKTOP=OFF -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-fuzz -j "$JOBS" --target fuzz_music fuzz_input_line fuzz_results_log fuzz_classroom_request
}
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# with the debug checks of the drawing code switched on (no NDEBUG). -O1
# and line tables only, as the sanitizers' own guides advise: their reports
# name every frame's file and line, and the tree builds in under half the
# time -O2 -g takes (each test file a minute under the sanitizers).
asan_build() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DMODELTEST_SANITIZE=ON -DMODELTEST_EMBED_SITE="$PWD/build-web/site" \
    -DMODELTEST_DESKTOP=OFF >/dev/null
  cmake --build build-asan -j "$JOBS"
}

# The browser version before the host build, whose classroom server carries
# it (scripts/build-web.sh takes the fonts from build/, setting it up first:
# on a new checkout this stage holds most of the host build).
stage "browser build" scripts/build-web.sh
stage "build" scripts/setup.sh
# The Windows program, cross-built (its tests run it under Wine, label
# "windows"); the sanitizer and fuzz trees.
windows_build() { scripts/build-windows.sh; }
beside windows "windows build" windows_build
beside checks "sanitizer build" asan_build "fuzz build" fuzz_build
stage "shellcheck" scripts/lint.sh shell
stage "host tests" ctest --test-dir build --output-on-failure -j "$JOBS" -LE windows

# The browser version (WebAssembly) in real headless Chromium and Firefox.
stage "npm packages" scripts/npm-install.sh
stage "eslint" scripts/lint.sh js
stage "browser tests" scripts/test-web.sh --built

stage "windows built" beside_wait windows
stage "windows tests" ctest --test-dir build --output-on-failure -j "$JOBS" -L windows
stage "checks built" beside_wait checks
stage "fuzz" fuzz/run_fuzzers.sh build-fuzz
stage "sanitizer tests" ctest --test-dir build-asan --output-on-failure -j "$JOBS" -LE windows

# The release files, packed from the trees built above, and their checksums.
checksums() { (cd release && sha256sum -c SHA256SUMS); }
stage "release" scripts/release.sh --built
stage "checksums" checksums
