#!/usr/bin/env bash
# Sets up and builds, then runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh xvfb xdotool x11-utils x11-xkb-utils x11-xserver-utils imagemagick sox \
  x11-apps evilwm python3 debootstrap lintian \
  wine wine64 util-linux mount \
  clang libclang-rt-14-dev      # the fuzz targets: clang's libFuzzer and sanitizers
ctest --test-dir build --output-on-failure -j "$(nproc)" -LE windows

# The Windows program, cross-built, then run under Wine (label "windows").
scripts/build-windows.sh
ctest --test-dir build --output-on-failure -L windows

# The browser version (WebAssembly) in a real headless Chromium.
scripts/test-web.sh

# The fuzz targets, built with clang, each run for a fixed number of inputs.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMODELTEST_FUZZ=ON -DMODELTEST_DESKTOP=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_music fuzz_input_line fuzz_results_log fuzz_classroom_request
fuzz/run_fuzzers.sh build-fuzz

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# with the debug checks of the drawing code switched on (no NDEBUG).
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
  -DMODELTEST_SANITIZE=ON \
  -DMODELTEST_DESKTOP=OFF >/dev/null
cmake --build build-asan -j "$(nproc)"
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -LE windows

# The release files, made by the one release command, and their checksums.
scripts/release.sh
(cd release && sha256sum -c SHA256SUMS)
