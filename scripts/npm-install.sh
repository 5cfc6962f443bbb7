#!/usr/bin/env bash
# Installs the npm packages of tests/browser (the browser tests' and the
# linter's) at the versions its lock file fixes, unless they already are:
# a copy of the lock file beside them says which were installed.
#   scripts/npm-install.sh
set -euo pipefail
cd "$(dirname "$0")/../tests/browser"
# Node and npm: the machine's own where it has them (a Node that bundles npm
# conflicts with Debian's npm package), else Debian's.
node_packages=()
command -v node >/dev/null || node_packages+=(nodejs)
command -v npm >/dev/null || node_packages+=(npm)
../../scripts/packages.sh ${node_packages[@]+"${node_packages[@]}"}
stamp=node_modules/.modeltest-package-lock.json
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then
  exit 0
fi
# puppeteer-core drives Debian's Chromium: no browser of its own.
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json "$stamp"
