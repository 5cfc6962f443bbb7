#!/usr/bin/env bash
# Runs the node tests of the classroom server's Windows program under Wine
# (wine_classroom.test.js) with the browser tests' harness and packages.
#   tests/windows/wine_classroom.sh EXE LINUX_SERVER SCRIPT_DRIVER WORK
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$1" ] || { echo "$1 is missing: run scripts/build-windows.sh first" >&2; exit 1; }
"$here/../../scripts/npm-install.sh" >/dev/null
export MODELTEST_WINDOWS_CLASSROOM=$1 MODELTEST_LINUX_CLASSROOM=$2 MODELTEST_SCRIPT_DRIVER=$3 MODELTEST_WINE_WORK=$4
exec node --test --test-concurrency=1 "$here/wine_classroom.test.js"
