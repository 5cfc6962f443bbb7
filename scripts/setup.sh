#!/usr/bin/env bash
# Installs the Debian packages that what is built needs, when missing, then
# configures and builds into build/. Run as root or with sudo at hand.
#   scripts/setup.sh [--program] [--deb-src] [extra package...]   (JOBS: parallel build jobs, default all cores)
# --program: the desktop program alone (scripts/run.sh): only its packages,
#            and only build/modeltest built. A new tree is configured
#            without the classroom server and the tests; a tree configured
#            before keeps what it has.
# Without it: everything, the classroom server, the tests and the benches
#            (their tools come from scripts/test.sh, which installs them first).
# --deb-src: see scripts/packages.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

program_only=false
args=()
for a in "$@"; do
  case $a in
    --program) program_only=true ;;
    *) args+=("$a") ;;
  esac
done

# The desktop program's.
packages=(
  g++ cmake make
  libsdl2-dev libx11-dev        # the window, keyboard, audio; X11 for Caps Lock
  console-setup-linux           # the VGA console fonts, embedded at build time
  zlib1g-dev libpng-dev         # reading the fonts, writing screen shots
  libxlsxwriter-dev             # the class's tables: the server's downloads, modeltest --tables
  dpkg-dev                      # dpkg-buildflags: Debian's hardening flags
)
if ! $program_only; then
  packages+=(
    pkg-config
    libgtest-dev
    libbenchmark-dev              # bench/ (scripts/bench.sh adds OpenCV to compare with)
    libboost-dev nlohmann-json3-dev  # the classroom server
    libpq-dev libssl-dev          # its classes in PostgreSQL; scrypt for the teachers' codes
    libqrencode-dev               # the students' address as a QR code on the teacher's page
  )
fi
scripts/packages.sh "${packages[@]}" ${args[@]+"${args[@]}"}

# The host build is the one the Debian package is made from (scripts/release.sh),
# so it is built, and tested, with Debian's hardening flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags=$(dpkg-buildflags --get LDFLAGS)
configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags")
targets=()
if $program_only; then
  if [ ! -f build/CMakeCache.txt ]; then
    configure+=(-DMODELTEST_SERVER=OFF -DBUILD_TESTING=OFF)
  fi
  targets=(--target modeltest)
else
  configure+=(-DMODELTEST_SERVER=ON -DBUILD_TESTING=ON)
  # The classroom server carries the browser version when it is built
  # (scripts/build-web.sh, which needs emscripten); without it the server
  # needs --site DIR, and everything else works as before.
  site=""
  if [ -f build-web/site/index.html ]; then
    site=$PWD/build-web/site
  else
    echo "setup: no build-web/site (scripts/build-web.sh makes it): modeltest-classroom is built without the browser version"
  fi
  configure+=(-DMODELTEST_EMBED_SITE="$site")
fi
# The configure's own lines are kept in build/configure.log; those that
# name tests left out (a program they need is not installed) are shown.
mkdir -p build
# shellcheck disable=SC2086  # MODELTEST_CMAKE_ARGS holds several arguments
cmake -S . -B build "${configure[@]}" ${MODELTEST_CMAKE_ARGS:-} >build/configure.log
grep '^-- Left out: ' build/configure.log || true
cmake --build build -j "${JOBS:-$(nproc)}" ${targets[@]+"${targets[@]}"}
