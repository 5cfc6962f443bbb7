#!/usr/bin/env bash
# Sets up and builds, then starts the classroom test in its window.
# The results file `zachet` is written in the directory you start it from.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
exec "$here/build/modeltest"
