#!/usr/bin/env bash
# Makes the pictures of the teacher's guide (docs/guide/) with the script
# driver: two students, a 5 and a 4, the teacher's keys between them, and
# the roster of the two; and the teacher's page during a class of five in
# headless Chromium (tests/browser/teacher_screenshot.js), which needs the
# browser version and the browser tests' packages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build-web.sh
scripts/npm-install.sh
out="$PWD/docs/guide"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/shots"
cat > "$work/two_students.txt" <<'SCRIPT'
type ПЕТРОВА
key Enter
key Space
key Space
key Space
key Down
key Enter
key Down x2
key Enter
key Down x2
key Enter
key Down
key Enter
key Down x3
key Enter
key Down
key Enter
key Down x2
key Enter
key Down x3
key Enter
key Down
key Enter
key Down
key Enter
key Enter
key Down x2
key Enter
key Down
key Enter
key Down x2
key Enter
key Down x3
key Enter
key Down x2
key Enter
wait 3
key Space
wait 6
type Ю
shot next
type Д
key Enter
type ИВАНОВ
shot name
key Enter
shot rules
key Space
key Space
key Space
shot question
key Down
key Enter
key Down x2
key Enter
key Down x2
key Enter
key Down
key Enter
key Down x3
key Enter
key Down
key Enter
key Down x2
key Enter
key Down x3
key Enter
key Down
key Enter
key Down
key Enter
key Enter
key Down x2
key Enter
key Down
key Enter
key Enter
key Enter
key Enter
wait 3
shot mark
type Ю
type Н
key Enter
shot roster
type Щ
SCRIPT
(cd "$work" && "$OLDPWD/build/modeltest-script" two_students.txt --shots shots)
for name in name rules question mark next roster; do
  cp "$work/shots/$name.png" "$out/$name.png"
done
node tests/browser/teacher_screenshot.js "$out/teacher.png"
echo "pictures in $out"
