#!/usr/bin/env bash
# Makes the README's pictures of the main screens with the script driver.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
out="$PWD/docs/screens"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/shots"
(cd "$work" && "$OLDPWD/build/modeltest-script" "$OLDPWD/tests/scripts/readme_screens.txt" --shots shots)
for name in rules title_word_1 question_1 grade_5 reward roster; do
  cp "$work/shots/$name.png" "$out/$name.png"
done
echo "pictures in $out"
