#!/usr/bin/env bash
# Builds the Windows programs on Debian: modeltest.exe, one GUI program that
# needs only the system's DLLs, cross-compiled with MinGW-w64 against SDL2
# built from Debian's own SDL2 source (cached between builds); the classroom
# server modeltest-classroom.exe, a console program, against Debian's MinGW
# zlib and libxlsxwriter and libqrencode built from Debian's sources (cached
# the same way), with the browser version (build-web/site, built when
# missing) inside; and the zip a teacher downloads:
# build-win/modeltest-windows.zip (modeltest.exe, modeltest-classroom.exe,
# README.txt and the guide in guide\).
#   scripts/build-windows.sh [--packages]
# --packages: only install what the build needs (packages, and the deb-src
#             entries while a library is not cached), then stop.
# Environment: MODELTEST_SDL2_CACHE  where the SDL2 source and its
#              cross-built copy are kept (default ~/.cache/modeltest/sdl2-mingw;
#              the other libraries beside it: xlsxwriter-mingw, qrencode-mingw)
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

# The classroom server's libraries: Debian's source package, its version
# (the cross-built copy is kept under that version, so that a new Debian
# release of the source builds again), the library file it installs, and
# the extra CMake options of its build.
caches=$(dirname "$cache")
libraries=(xlsxwriter qrencode)
declare -A lib_source=([xlsxwriter]=libxlsxwriter [qrencode]=qrencode)
declare -A lib_file=([xlsxwriter]=libxlsxwriter.a [qrencode]=libqrencode.a)
declare -A lib_options=(
  [xlsxwriter]="-DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DUSE_SYSTEM_MINIZIP=OFF -DZLIB_ROOT=/usr/x86_64-w64-mingw32"
  [qrencode]="-DWITH_TOOLS=NO -DWITH_TESTS=NO -DWITHOUT_PNG=YES")
lib_version() { apt-cache showsrc "${lib_source[$1]}" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1; }
lib_prefix() { echo "$caches/$1-mingw/install-$2"; }
lib_cached() { [ -n "$2" ] && [ -f "$(lib_prefix "$1" "$2")/lib/${lib_file[$1]}" ]; }

# --- the compiler, and the tools to unpack a source package -------------------
# Debian's SDL2 comes only as a Linux library; its source package is built
# here for Windows, so apt needs deb-src entries until it is cached.
source_args=()
sdl2_cached || sdl2_source_kept || source_args=(--deb-src)
for lib in "${libraries[@]}"; do
  lib_cached "$lib" "$(lib_version "$lib")" || source_args=(--deb-src)
done
scripts/packages.sh ${source_args[@]+"${source_args[@]}"} g++-mingw-w64-x86-64-posix dpkg-dev cmake make imagemagick icoutils \
  libz-mingw-w64-dev libboost-dev nlohmann-json3-dev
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

# --- libxlsxwriter and libqrencode for Windows, from Debian's sources ---------
# Static libraries, each kept under its source's version.
roots=()
for lib in "${libraries[@]}"; do
  version=$(lib_version "$lib")
  [ -n "$version" ] || { echo "build-windows: apt knows no source package ${lib_source[$lib]}" >&2; exit 1; }
  prefix=$(lib_prefix "$lib" "$version")
  roots+=("$prefix")
  if lib_cached "$lib" "$version"; then
    echo "$lib for Windows: cached in $prefix"
    continue
  fi
  upstream=${version#*:}
  upstream=${upstream%-*}
  work=$caches/$lib-mingw/source-$version
  rm -rf "$work"
  mkdir -p "$work"
  # The whole source package when the mirror has it; its upstream tarball
  # (the same version, which the build needs) when only that is there.
  (cd "$work" && apt-get source -q "${lib_source[$lib]}=$version") ||
    (cd "$work" && apt-get source -q --download-only "${lib_source[$lib]}=$version" || true)
  source_dir=$(ls -d "$work/${lib_source[$lib]}-$upstream"/ 2>/dev/null | head -n 1 || true)
  if [ -z "$source_dir" ]; then
    orig=$(ls "$work/${lib_source[$lib]}_$upstream".orig.tar.* 2>/dev/null | head -n 1 || true)
    [ -n "$orig" ] || { echo "build-windows: no source of ${lib_source[$lib]} $version" >&2; exit 1; }
    tar -xf "$orig" -C "$work"
    source_dir=$(ls -d "$work/${lib_source[$lib]}-$upstream"/ | head -n 1)
  fi
  echo "$lib for Windows: building $(basename "$source_dir")"
  # shellcheck disable=SC2086  # the options are words
  # The messages' file names are the source's own, not this machine's folders.
  cmake -S "$source_dir" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="-ffile-prefix-map=${source_dir%/}=${lib_source[$lib]}" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF ${lib_options[$lib]} >/dev/null
  cmake --build "$work/build" -j "$jobs" >/dev/null
  cmake --install "$work/build" >/dev/null
  rm -rf "$work"
done

# --- the font embedder, built for this machine --------------------------------
# The fonts are compiled into the program on this machine, as for Linux; the
# Windows program needs no font file.
if [ ! -x build/fontgen ]; then
  scripts/setup.sh
fi

# --- the browser version, which the server carries ----------------------------
if [ ! -f build-web/site/index.html ]; then
  scripts/build-web.sh
fi

# --- the programs -------------------------------------------------------------
roots_arg=$(IFS=';'; echo "${roots[*]}")
# The libraries are looked up again on every run: a new version is kept
# under a prefix of its own.
cmake -S . -B build-win -U 'MODELTEST_XLSXWRITER_*' -U 'MODELTEST_QRENCODE_*'  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$sdl_prefix" -DMODELTEST_MINGW_ROOTS="$roots_arg" \
  -DMODELTEST_EMBED_SITE="$root/build-web/site" -DMODELTEST_FONTGEN="$root/build/fontgen" >/dev/null
cmake --build build-win -j "$jobs" --target modeltest modeltest-classroom modeltest-host-probe
rm -rf build-win/zip
mkdir -p build-win/zip
x86_64-w64-mingw32-strip -o build-win/zip/modeltest.exe build-win/modeltest.exe
x86_64-w64-mingw32-strip -o build-win/zip/modeltest-classroom.exe build-win/modeltest-classroom.exe
# The README for the teacher, with Windows line ends.
sed 's/$/\r/' packaging/windows/README.txt > build-win/zip/README.txt
zip_files=(modeltest.exe modeltest-classroom.exe README.txt)
# The teacher's guide, its page and pictures as they are: the files
# docs/guide/files.cmake lists, as the server and the .deb carry them.
if [ -f docs/guide/files.cmake ]; then
  rm -rf build-win/zip/guide
  mkdir -p build-win/zip/guide
  guide_files=$(sed -n '/^set(MODELTEST_GUIDE_FILES/,/^)/{/^ /p}' docs/guide/files.cmake)
  for name in $guide_files; do
    cp "docs/guide/$name" build-win/zip/guide/
  done
  zip_files+=(guide)
fi
rm -f build-win/modeltest-windows.zip
(cd build-win/zip && cmake -E tar cf ../modeltest-windows.zip --format=zip "${zip_files[@]}")
size=$(stat -c %s build-win/modeltest-windows.zip)
echo "build-win/modeltest-windows.zip: $size bytes"
if [ "$size" -gt $((5 * 1024 * 1024)) ]; then
  echo "build-windows: the zip is larger than 5 MB" >&2
  exit 1
fi
