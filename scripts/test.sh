#!/usr/bin/env bash
# Sets up and builds, then runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh xvfb xdotool x11-utils x11-xkb-utils x11-xserver-utils imagemagick sox
ctest --test-dir build --output-on-failure -j "$(nproc)"
