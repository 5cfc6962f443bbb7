#!/usr/bin/env bash
# Makes the release files of this version in release/:
#   modeltest_<version>_amd64.deb       the Debian package (Debian, Ubuntu)
#   modeltest-<version>-windows.zip     the Windows program (scripts/build-windows.sh)
#   modeltest-<version>-web.zip         the browser version's folder (scripts/build-web.sh)
#   SHA256SUMS                          their checksums (sha256sum -c SHA256SUMS)
# The version is the one of project() in CMakeLists.txt; packaging/changelog
# must begin with it.
# The package is made from the host build (build/, built with Debian's
# hardening flags by scripts/setup.sh), the zips from build-win/ and
# build-web/.
#   scripts/release.sh [--built]     (JOBS: parallel build jobs, default all cores)
# --built: packs the trees as they are (scripts/test.sh has just built and
#          tested them); without it each tree is built (brought up to date) first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

fail() {
  echo "release: $*" >&2
  exit 1
}

version=$(sed -n 's/^project(modeltest VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in project() of CMakeLists.txt"
logged=$(sed -n '1s/^modeltest (\([^)]*\)).*/\1/p' packaging/changelog)
[ "$logged" = "$version" ] || fail "packaging/changelog begins with version '$logged', CMakeLists.txt says $version"
arch=$(dpkg --print-architecture)
deb=modeltest_${version}_${arch}.deb
windows_zip=modeltest-$version-windows.zip
web_zip=modeltest-$version-web.zip

built=false
case "${1:-}" in
  --built) built=true ;;
  "") ;;
  *) fail "unknown argument $1 (scripts/release.sh [--built])" ;;
esac

export JOBS=${JOBS:-$(nproc)}
staging=""
stamp=""
cleanup() {
  if [ -n "$staging" ]; then rm -rf "$staging"; fi
  if [ -n "$stamp" ]; then rm -f "$stamp"; fi
}
trap cleanup EXIT
# apt-get update at most once, whichever step needs it first (the Windows
# build's first, since it may add deb-src entries that the update must see).
if [ -z "${MODELTEST_APT_STAMP:-}" ]; then
  stamp=$(mktemp)
  export MODELTEST_APT_STAMP=$stamp
fi
$built || scripts/build-windows.sh --packages
# What the package needs beside the program's own packages: the icons'
# scaler, the package checker.
scripts/packages.sh imagemagick lintian dpkg-dev
if ! $built; then
  # The browser version first: the host build carries it in the classroom
  # server.
  scripts/build-web.sh
  scripts/setup.sh
  scripts/build-windows.sh
fi
grep -q '^CMAKE_CXX_FLAGS:STRING=.*-fstack-protector-strong' build/CMakeCache.txt ||
  fail "build/ is not built with Debian's hardening flags: scripts/setup.sh builds it so"
grep -q '^MODELTEST_EMBED_SITE:PATH=.' build/CMakeCache.txt ||
  fail "build/'s modeltest-classroom carries no browser version: scripts/build-web.sh, then scripts/setup.sh"
rm -rf release
mkdir -p release

# --- the Debian package, from the host build ---------------------------------
rm -rf build/package
cpack -G DEB --config build/CPackConfig.cmake -B build/package >/dev/null
[ -f "build/package/$deb" ] || fail "cpack made no build/package/$deb"
lintian --fail-on error,warning "build/package/$deb" ||
  fail "lintian finds errors or warnings in $deb"
cp "build/package/$deb" release/
echo "release/$deb"

# --- the Windows zip -------------------------------------------------------------
[ -f build-win/modeltest-windows.zip ] || fail "scripts/build-windows.sh made no build-win/modeltest-windows.zip"
cp build-win/modeltest-windows.zip "release/$windows_zip"
echo "release/$windows_zip"

# --- the browser folder as a zip, unpacking into modeltest-<version>-web/ --------
[ -f build-web/site/index.html ] || fail "scripts/build-web.sh made no build-web/site/index.html"
staging=$(mktemp -d)
cp -r build-web/site "$staging/modeltest-$version-web"
(cd "$staging" && cmake -E tar cf "$root/release/$web_zip" --format=zip "modeltest-$version-web")
echo "release/$web_zip"

(cd release && sha256sum "$deb" "$windows_zip" "$web_zip" >SHA256SUMS)
echo "release/SHA256SUMS"
