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
# openssl and certutil (libnss3-tools): the school's certificate and a
# Chromium that trusts its authority (class_https.test.js).
scripts/packages.sh chromium firefox-esr postgresql postgresql-common haproxy openssl libnss3-tools
scripts/npm-install.sh
# The classroom's browser tests start the host build's server.
export MODELTEST_CLASSROOM="${MODELTEST_CLASSROOM:-$PWD/build/src/classroom/modeltest-classroom}"
cd tests/browser
# MODELTEST_NODE: another node to run them on (tests/browser/debian-node18.sh
# unpacks Debian's own, the oldest they must run on).
node=${MODELTEST_NODE:-node}
# The classes of many pages (30, and the six of the faults' class) want the
# machine to themselves: their files run one after the other (within a
# file the class tests run Chromium's and Firefox's cases at once, but for
# the classes of 30). The other files mostly wait (for a tune, a picture, a
# poll) on a page or two: MODELTEST_TEST_FILES of them (one a core unless
# told) run at once. MODELTEST_BROWSERS=chromium or firefox picks one
# browser.
alone=(class_at_once.test.js class_district.test.js class_faults.test.js)
others=()
for f in *.test.js; do
  case " ${alone[*]} " in *" $f "*) ;; *) others+=("$f") ;; esac
done
status=0
"$node" --test --test-concurrency=1 "${alone[@]}" || status=$?
"$node" --test --test-concurrency="${MODELTEST_TEST_FILES:-$(nproc)}" "${others[@]}" || status=$?
exit "$status"
