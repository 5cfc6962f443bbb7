#!/usr/bin/env bash
# Serves the browser version (build-web/site, made by scripts/build-web.sh)
# on this machine only, for a try-out: open the address it prints.
#   scripts/serve-web.sh [PORT]     (default 8080)
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-8080}
[ -f build-web/site/index.html ] || scripts/build-web.sh
echo "open http://127.0.0.1:$port/ (Ctrl+C stops the server)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build-web/site
