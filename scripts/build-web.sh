#!/usr/bin/env bash
# Builds the browser version into build-web/ and its static folder
# build-web/site/ (index.html, modeltest.js, modeltest.wasm: nothing else is
# fetched). Installs emscripten when missing; the host build (build/) gives
# the embedded fonts, and is made first when it has none.
#   scripts/build-web.sh          (JOBS: parallel build jobs, default cores, at most 6)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/packages.sh emscripten nodejs
export NODE_PATH=/usr/share/nodejs  # emcc's own JavaScript modules
jobs=${JOBS:-$(nproc)}; [ "$jobs" -le 6 ] || jobs=6
[ -f build/generated/font_data.cpp ] || scripts/setup.sh

emcmake cmake -S web -B build-web -DMODELTEST_FONT_CPP="$PWD/build/generated/font_data.cpp" >/dev/null
cmake --build build-web -j "$jobs"

site=build-web/site
rm -rf "$site"
mkdir -p "$site"
cp web/index.html build-web/modeltest.js build-web/modeltest.wasm "$site/"
echo "build-web/site: $(du -cb "$site"/modeltest.js "$site"/modeltest.wasm | tail -1 | cut -f1) bytes of wasm and JavaScript"
