#!/usr/bin/env bash
# Installs what is missing, builds each tree once and runs the whole test
# suite, stage by stage; at the end (also when a stage fails) a table of the
# stages and their wall times.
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
  if [ -n "$current" ]; then
    echo "scripts/test.sh: the stage \"$current\" failed (status $status)"
  fi
}
trap report EXIT

# The packages of every stage, installed together: the Windows build's first,
# since it may add deb-src entries that the one update must see.
host_and_test_packages=(
  xvfb xdotool x11-utils x11-xkb-utils x11-xserver-utils imagemagick sox
  x11-apps evilwm python3 debootstrap lintian
  man-db groff-base             # the manual pages checked as lintian does (tests/docs)
  wine wine64 util-linux mount iproute2  # iproute2: the package and Wine tests' network namespaces
  clang libclang-rt-14-dev      # the fuzz targets: clang's libFuzzer and sanitizers
  shellcheck                    # scripts/lint.sh shell
  emscripten chromium firefox-esr  # the browser version and its tests
  postgresql postgresql-common  # the class store's tests (clusters of their own: pg_createcluster)
  haproxy                       # several classroom servers behind a load balancer (tests, bench)
  zbar-tools librsvg2-bin       # the teacher's QR code read back by its test
)
packages() {
  scripts/build-windows.sh --packages
  scripts/packages.sh "${host_and_test_packages[@]}"
}
stage "packages" packages
# The browser version before the host build, whose classroom server carries
# it (scripts/build-web.sh takes the fonts from build/, setting it up first).
stage "browser build" scripts/build-web.sh
stage "build" scripts/setup.sh
stage "shellcheck" scripts/lint.sh shell
stage "host tests" ctest --test-dir build --output-on-failure -j "$JOBS" -LE windows

# The Windows program, cross-built, then run under Wine (label "windows").
stage "windows build" scripts/build-windows.sh
stage "windows tests" ctest --test-dir build --output-on-failure -j "$JOBS" -L windows

# The browser version (WebAssembly) in a real headless Chromium.
stage "npm packages" scripts/npm-install.sh
stage "eslint" scripts/lint.sh js
stage "browser tests" scripts/test-web.sh --built

# The fuzz targets, built with clang, each run for a fixed number of inputs.
fuzz_build() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMODELTEST_FUZZ=ON -DMODELTEST_DESKTOP=OFF -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-fuzz -j "$JOBS" --target fuzz_music fuzz_input_line fuzz_results_log fuzz_classroom_request
}
stage "fuzz build" fuzz_build
stage "fuzz" fuzz/run_fuzzers.sh build-fuzz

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
stage "sanitizer build" asan_build
stage "sanitizer tests" ctest --test-dir build-asan --output-on-failure -j "$JOBS" -LE windows

# The release files, packed from the trees built above, and their checksums.
checksums() { (cd release && sha256sum -c SHA256SUMS); }
stage "release" scripts/release.sh --built
stage "checksums" checksums
