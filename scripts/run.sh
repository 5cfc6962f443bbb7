#!/usr/bin/env bash
# Sets up and builds the desktop program, then starts the classroom test in
# its window. The results file `zachet` is written in the directory you
# start it from. Only the program's own packages are installed and only
# build/modeltest is built (scripts/setup.sh --program).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh" --program
exec "$here/build/modeltest"
