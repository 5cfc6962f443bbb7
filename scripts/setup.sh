#!/usr/bin/env bash
# Installs the Debian packages the program and its tests need, when missing,
# then configures and builds into build/. Run as root or with sudo at hand.
#   scripts/setup.sh [--deb-src] [extra package...]   (JOBS: parallel build jobs, default all cores)
# --deb-src: see scripts/packages.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake make pkg-config
  libsdl2-dev libx11-dev        # the window, keyboard, audio; X11 for Caps Lock
  console-setup-linux           # the VGA console fonts, embedded at build time
  zlib1g-dev libpng-dev         # reading the fonts, writing screen shots
  libgtest-dev
  libbenchmark-dev              # bench/ (scripts/bench.sh adds OpenCV to compare with)
  libboost-dev nlohmann-json3-dev  # the classroom server
  libxlsxwriter-dev             # the class's tables: the server's downloads, modeltest --tables
  libpq-dev libssl-dev          # its classes in PostgreSQL; scrypt for the teachers' codes
  libqrencode-dev               # the students' address as a QR code on the teacher's page
  dpkg-dev                      # dpkg-buildflags: Debian's hardening flags
  "$@"
)
scripts/packages.sh "${packages[@]}"

# The host build is the one the Debian package is made from (scripts/release.sh),
# so it is built, and tested, with Debian's hardening flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# The classroom server carries the browser version when it is built
# (scripts/build-web.sh, which needs emscripten); without it the server
# needs --site DIR, and everything else works as before.
site=""
if [ -f build-web/site/index.html ]; then
  site=$PWD/build-web/site
else
  echo "setup: no build-web/site (scripts/build-web.sh makes it): modeltest-classroom is built without the browser version"
fi
# shellcheck disable=SC2086  # MODELTEST_CMAKE_ARGS holds several arguments
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DMODELTEST_EMBED_SITE="$site" \
  ${MODELTEST_CMAKE_ARGS:-} >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}"
