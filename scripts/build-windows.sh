#!/usr/bin/env bash
# Builds the Windows program on Debian: modeltest.exe, one GUI program that
# needs only the system's DLLs, cross-compiled with MinGW-w64 against SDL2
# built from Debian's own SDL2 source (cached between builds), and the zip a
# teacher downloads: build-win/modeltest-windows.zip (modeltest.exe and
# README.txt).
#   scripts/build-windows.sh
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

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
apt_get() {
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 "$@"
}

# --- the compiler and the tools to unpack a source package -------------------
packages=(g++-mingw-w64-x86-64-posix dpkg-dev cmake make imagemagick)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# --- a source line beside the binary ones ------------------------------------
# Debian's SDL2 comes only as a Linux library; its source package is built
# here for Windows. apt needs a deb-src entry for the same suites and
# components as the system's own entries; it is added when there is none.
have_sources() {
  grep -Eqs '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}
need_update=false
if ! have_sources; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  entries=$(mktemp)
  # One-line entries: every "deb" line of the system's suites, as "deb-src".
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v c="$codename" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ "^" c) { $1 = "deb-src"; print; break } }' "$f"
  done > "$entries.list"
  # deb822 stanzas: those of the system's suites, with Types: deb-src.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v c="$codename" 'BEGIN { RS = ""; ORS = "\n\n" }
      {
        types = 0; suite = 0; off = 0; out = ""
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          l = lines[i]
          if (l ~ /^Types:/ && l ~ /[[:space:]]deb([[:space:]]|$)/) { types = 1; l = "Types: deb-src" }
          if (l ~ /^Suites:/ && l ~ ("[[:space:]]" c)) suite = 1
          if (l ~ /^Enabled:[[:space:]]*no/) off = 1
          if (l !~ /^#/) out = out l "\n"
        }
        if (types && suite && !off) printf "%s\n", out
      }' "$f"
  done > "$entries.sources"
  if [ -s "$entries.list" ]; then
    "${sudo_cmd[@]}" install -m 644 "$entries.list" /etc/apt/sources.list.d/modeltest-deb-src.list
  fi
  if [ -s "$entries.sources" ]; then
    "${sudo_cmd[@]}" install -m 644 "$entries.sources" /etc/apt/sources.list.d/modeltest-deb-src.sources
  fi
  rm -f "$entries" "$entries.list" "$entries.sources"
  have_sources || { echo "build-windows: found no system entry to add a deb-src line for" >&2; exit 1; }
  echo "Added deb-src entries for the system's suites"
  need_update=true
fi
if [ ${#missing[@]} -gt 0 ] || $need_update || ! ls /var/lib/apt/lists/*_Sources* >/dev/null 2>&1; then
  apt_get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_get install -y -q --no-install-recommends "${missing[@]}"
fi

# --- SDL2 for Windows, from Debian's source, kept in the cache ----------------
if [ -f "$sdl_prefix/lib/libSDL2.a" ] && [ -d "$sdl_prefix/lib/cmake/SDL2" ]; then
  echo "SDL2 for Windows: cached in $sdl_prefix"
else
  mkdir -p "$cache/source"
  if ! ls -d "$cache"/source/libsdl2-*/ >/dev/null 2>&1; then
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
