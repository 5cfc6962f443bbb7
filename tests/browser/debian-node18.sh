#!/usr/bin/env bash
# Debian bookworm's own nodejs 18 beside the machine's Node, to run the
# JavaScript tests on the oldest Node they must run on:
#   tests/browser/debian-node18.sh [DIR]
# unpacks nodejs, libnode108 and the packages its built-ins are read from
# (node-undici, node-acorn, node-cjs-module-lexer) into DIR (default
# /opt/node18), without installing them, and writes DIR/node, which runs
# that node; e.g.
#   MODELTEST_NODE=/opt/node18/node scripts/test-web.sh --built
# Debian's node reads those built-ins from /usr/share/nodejs: DIR/node binds
# DIR's copy there in a mount namespace of its own (so it needs root), the
# machine's /usr/share/nodejs untouched.
set -euo pipefail
dir=${1:-/opt/node18}
version=$(apt-cache madison nodejs | awk '$3 ~ /^18\./ {print $3; exit}')
[ -n "$version" ] || { echo "no nodejs 18 in the package lists (apt-get update?)" >&2; exit 1; }
mkdir -p "$dir"
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
(cd "$debs" && apt-get download "nodejs=$version" "libnode108=$version" node-undici node-acorn node-cjs-module-lexer)
for deb in "$debs"/*.deb; do dpkg -x "$deb" "$dir"; done
libdir=$(dirname "$(ls "$dir"/usr/lib/*/libnode.so.108)")
mkdir -p /usr/share/nodejs  # where the namespace binds them
cat > "$dir/node" <<EOF
#!/bin/sh
if [ -z "\${MODELTEST_NODE18_BOUND:-}" ]; then
  exec unshare -m sh -c 'mount --bind "$dir/usr/share/nodejs" /usr/share/nodejs && MODELTEST_NODE18_BOUND=1 exec "\$0" "\$@"' "\$0" "\$@"
fi
LD_LIBRARY_PATH="$libdir\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}" exec "$dir/usr/bin/node" "\$@"
EOF
chmod +x "$dir/node"
"$dir/node" --version
