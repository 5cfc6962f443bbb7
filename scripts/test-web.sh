#!/usr/bin/env bash
# Builds the browser version and runs its tests in a real headless Chromium
# (tests/browser, node's own test runner), installing what they need.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-web.sh
scripts/setup.sh chromium nodejs npm
# The classroom's browser tests start the host build's server.
export MODELTEST_CLASSROOM="${MODELTEST_CLASSROOM:-$PWD/build/src/classroom/modeltest-classroom}"
cd tests/browser
# puppeteer-core at the version the lock file fixes; the browser is Debian's.
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
node --test
