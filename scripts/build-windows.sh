#!/usr/bin/env bash
# Builds the Windows program on Debian: modeltest.exe, one GUI program that
# needs only the system's DLLs, cross-compiled with MinGW-w64 against SDL2
# built from Debian's own SDL2 source (cached between builds), and the zip a
# teacher downloads: build-win/modeltest-windows.zip (modeltest.exe and
# README.txt).
#   scripts/build-windows.sh [--packages]
# --packages: only install what the build needs (packages, and the deb-src
#             entries while SDL2 is not cached), then stop.
# Environment: MODELTEST_SDL2_CACHE  where the SDL2 source and its
#              cross-built copy are kept (default ~/.cache/modeltest/sdl2-mingw)
#              JOBS                  parallel build jobs (default: cores, at most 6)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=${JOBS:-$(nproc)}
[ "$jobs" -le 6 ] || jobs=6
cache=${MODELTEST_SDL2_CACHE:-$HOME/.cache/modeltest/sdl2-mingw}
sdl_prefix=$cache/install
toolchain=$root/cmake/mingw-w64-x86_64.cmake

sdl2_cached() { [ -f "$sdl_prefix/lib/libSDL2.a" ] && [ -d "$sdl_prefix/lib/cmake/SDL2" ]; }
sdl2_source_kept() { ls -d "$cache"/source/libsdl2-*/ >/dev/null 2>&1; }

# --- the compiler, and the tools to unpack a source package -------------------
# Debian's SDL2 comes only as a Linux library; its source package is built
# here for Windows, so apt needs deb-src entries until it is cached.
source_args=()
sdl2_cached || sdl2_source_kept || source_args=(--deb-src)
scripts/packages.sh ${source_args[@]+"${source_args[@]}"} g++-mingw-w64-x86-64-posix dpkg-dev cmake make imagemagick
[ "${1:-}" != --packages ] || exit 0

# --- SDL2 for Windows, from Debian's source, kept in the cache ----------------
if sdl2_cached; then
  echo "SDL2 for Windows: cached in $sdl_prefix"
else
  mkdir -p "$cache/source"
  if ! sdl2_source_kept; then
    (cd "$cache/source" && apt-get source -q libsdl2)
  fi
  sdl_source=$(ls -d "$cache"/source/libsdl2-*/ | head -n 1)
  echo "SDL2 for Windows: building $(basename "$sdl_source")"
  rm -rf "$cache/build"
  cmake -S "$sdl_source" -B "$cache/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sdl_prefix" \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF >/dev/null
  cmake --build "$cache/build" -j "$jobs" >/dev/null
  cmake --install "$cache/build" >/dev/null
  rm -rf "$cache/build"
fi

# --- the font embedder, built for this machine --------------------------------
# The fonts are compiled into the program on this machine, as for Linux; the
# Windows program needs no font file.
if [ ! -x build/fontgen ]; then
  scripts/setup.sh
fi

# --- the program --------------------------------------------------------------
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$sdl_prefix" -DMODELTEST_FONTGEN="$root/build/fontgen" >/dev/null
cmake --build build-win -j "$jobs" --target modeltest
rm -rf build-win/zip
mkdir -p build-win/zip
x86_64-w64-mingw32-strip -o build-win/zip/modeltest.exe build-win/modeltest.exe
# The README for the teacher, with Windows line ends.
sed 's/$/\r/' packaging/windows/README.txt > build-win/zip/README.txt
rm -f build-win/modeltest-windows.zip
(cd build-win/zip && cmake -E tar cf ../modeltest-windows.zip --format=zip modeltest.exe README.txt)
size=$(stat -c %s build-win/modeltest-windows.zip)
echo "build-win/modeltest-windows.zip: $size bytes"
if [ "$size" -gt $((5 * 1024 * 1024)) ]; then
  echo "build-windows: the zip is larger than 5 MB" >&2
  exit 1
fi
