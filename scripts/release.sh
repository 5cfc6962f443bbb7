#!/usr/bin/env bash
# Makes the release files of this version in release/:
#   modeltest_<version>_amd64.deb       the Debian package (Debian, Ubuntu)
#   modeltest-<version>-windows.zip     the Windows program (scripts/build-windows.sh)
#   modeltest-<version>-web.zip         the browser version's folder (scripts/build-web.sh)
#   SHA256SUMS                          their checksums (sha256sum -c SHA256SUMS)
# The version is the one of project() in CMakeLists.txt; packaging/changelog
# must begin with it.
#   scripts/release.sh          (JOBS: parallel build jobs, default all cores)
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

export JOBS=${JOBS:-$(nproc)}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# What the package build needs beside the program's own packages: the icons'
# scaler, the package checker.
scripts/setup.sh imagemagick lintian dpkg-dev
rm -rf release
mkdir -p release

# --- the Debian package: a build of its own with Debian's hardening flags -----
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build build-release -j "$JOBS" --target modeltest modeltest_icons modeltest_docs
rm -rf build-release/package
cpack -G DEB --config build-release/CPackConfig.cmake -B build-release/package >/dev/null
[ -f "build-release/package/$deb" ] || fail "cpack made no build-release/package/$deb"
lintian --fail-on error,warning "build-release/package/$deb" ||
  fail "lintian finds errors or warnings in $deb"
cp "build-release/package/$deb" release/
echo "release/$deb"

# --- the Windows zip -------------------------------------------------------------
[ -x scripts/build-windows.sh ] || fail "scripts/build-windows.sh is missing: no $windows_zip"
scripts/build-windows.sh
[ -f build-win/modeltest-windows.zip ] || fail "scripts/build-windows.sh made no build-win/modeltest-windows.zip"
cp build-win/modeltest-windows.zip "release/$windows_zip"
echo "release/$windows_zip"

# --- the browser folder as a zip, unpacking into modeltest-<version>-web/ --------
[ -x scripts/build-web.sh ] || fail "scripts/build-web.sh is missing: no $web_zip"
scripts/build-web.sh
[ -f build-web/site/index.html ] || fail "scripts/build-web.sh made no build-web/site/index.html"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cp -r build-web/site "$staging/modeltest-$version-web"
(cd "$staging" && cmake -E tar cf "$root/release/$web_zip" --format=zip "modeltest-$version-web")
echo "release/$web_zip"

(cd release && sha256sum "$deb" "$windows_zip" "$web_zip" >SHA256SUMS)
echo "release/SHA256SUMS"
