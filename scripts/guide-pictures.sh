#!/usr/bin/env bash
# Makes the pictures of the teacher's guide (docs/guide/) with the script
# driver: two students, a 5 and a 4, the teacher's keys between them, and
# the roster of the two; and the classroom server's pages during a real
# lesson in headless Chromium (tests/browser/guide_pictures.js: the sign-in,
# the teacher's page, the end of the lesson's question and «Урок закончен»),
# which needs the browser version and the browser tests' packages.
# The lesson runs in a network namespace of its own, where the PC has a
# school network's address beside 127.0.0.1, and with a home folder of its
# own mounted on /home, so that the pages show what a teacher's PC shows
# (the students' address on the network, the class folder in the teacher's
# home). Run as root, or with user namespaces allowed (unshare -r).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh iproute2 util-linux
# The browser version first: the server built next carries it, and the
# lesson is served by the server as a menu start runs it, with no --site.
scripts/build-web.sh
scripts/setup.sh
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
# The lesson's network: 192.168.1.20 on the namespace's loopback (a /32,
# so that nothing else of that network is taken for this PC's); the server
# lists it as the students' address, as it lists a network card's.
address=192.168.1.20
mkdir -p "$work/home/olga"
isolate=(--net --mount --fork)
[ "$(id -u)" -eq 0 ] || isolate=(--user --map-root-user "${isolate[@]}")
unshare "${isolate[@]}" bash -euo pipefail -c '
  ip link set lo up
  ip addr add "$1/32" dev lo
  mount --make-rprivate /
  mount --bind "$2" /home
  HOME=/home/olga node tests/browser/guide_pictures.js "$3" "$1"
' guide-pictures "$address" "$work/home" "$out"
echo "pictures in $out"
