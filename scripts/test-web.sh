#!/usr/bin/env bash
# Builds the browser version and runs its tests in real headless Chromium and
# Firefox ESR (tests/browser, node's own test runner), installing what they need.
#   scripts/test-web.sh [--built]
# --built: build-web/ is already built (scripts/test.sh builds it first).
set -euo pipefail
cd "$(dirname "$0")/.."
# apt-get update at most once, whichever step needs it first.
if [ -z "${MODELTEST_APT_STAMP:-}" ]; then
  MODELTEST_APT_STAMP=$(mktemp)
  export MODELTEST_APT_STAMP
  trap 'rm -f "$MODELTEST_APT_STAMP"' EXIT
fi
[ "${1:-}" = --built ] || scripts/build-web.sh
# PostgreSQL and HAProxy: the district's class (class_district.test.js).
scripts/packages.sh chromium firefox-esr postgresql postgresql-common haproxy
scripts/npm-install.sh
# The classroom's browser tests start the host build's server.
export MODELTEST_CLASSROOM="${MODELTEST_CLASSROOM:-$PWD/build/src/classroom/modeltest-classroom}"
cd tests/browser
# One test file at a time: the class of 30 pages wants the machine to itself
# (within a file the class tests run Chromium's and Firefox's cases at once,
# but for that class; MODELTEST_BROWSERS=chromium or firefox picks one).
node --test --test-concurrency=1
