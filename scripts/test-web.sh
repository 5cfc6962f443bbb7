#!/usr/bin/env bash
# Builds the browser version and runs its tests in a real headless Chromium
# (tests/browser, node's own test runner), installing what they need.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-web.sh
# Node and npm: the machine's own where it has them (a Node that bundles npm
# conflicts with Debian's npm package), else Debian's.
node_packages=()
command -v node >/dev/null || node_packages+=(nodejs)
command -v npm >/dev/null || node_packages+=(npm)
scripts/setup.sh chromium firefox-esr "${node_packages[@]}"
# The classroom's browser tests start the host build's server.
export MODELTEST_CLASSROOM="${MODELTEST_CLASSROOM:-$PWD/build/src/classroom/modeltest-classroom}"
cd tests/browser
# puppeteer-core at the version the lock file fixes; the browser is Debian's.
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
# One test file at a time: the class of 30 pages wants the machine to itself.
node --test --test-concurrency=1
