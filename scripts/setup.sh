#!/usr/bin/env bash
# Installs the Debian packages the program and its tests need, when missing,
# then configures and builds into build/. Run as root or with sudo at hand.
#   scripts/setup.sh [extra package...]      (JOBS: parallel build jobs, default all cores)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake make pkg-config
  libsdl2-dev libx11-dev        # the window, keyboard, audio; X11 for Caps Lock
  console-setup-linux           # the VGA console fonts, embedded at build time
  zlib1g-dev libpng-dev         # reading the fonts, writing screen shots
  libgtest-dev
  libbenchmark-dev              # bench/ (scripts/bench.sh adds OpenCV to compare with)
  libboost-dev nlohmann-json3-dev libxlsxwriter-dev  # the classroom server
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${MODELTEST_CMAKE_ARGS:-} >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}"
