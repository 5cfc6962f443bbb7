#!/usr/bin/env bash
# The README's two commands as a new user meets them, on a stock Debian
# bookworm: a minimal root (debootstrap --variant=minbase) with nothing added
# but what a machine has before a project's first step (this machine's
# certificate authorities, the apt sources and settings it reaches Debian's
# archive with, npm's CA setting), a clone of this checkout's commit in
# root's home, and in it, as root with LANG=C.UTF-8:
#   scripts/run.sh    until its window shows on a virtual X server of this
#                     machine, then closed as a window manager closes it
#   scripts/test.sh
# Prints each command's result and wall time (and the time to the window).
# Needs root; not part of CI.
#   scripts/fresh-debian.sh [--only run|test] [--keep]
# --only run   only scripts/run.sh (a quick check); --only test: only test.sh
# --keep       keep the root afterwards for a look inside (its path is printed)
# The root is unpacked afresh for every run from a tarball made once in
# ~/.cache/modeltest/ (the one tests/package/install_check.py makes and uses).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
self="$here/scripts/$(basename "$0")"
SUITE=bookworm

given=("$@")
only=""
keep=false
while [ $# -gt 0 ]; do
  case $1 in
    --only) [ $# -ge 2 ] || { echo "fresh-debian: --only takes run or test" >&2; exit 2; }; only=$2; shift 2 ;;
    --keep) keep=true; shift ;;
    *) echo "fresh-debian: unknown argument $1" >&2; exit 2 ;;
  esac
done
case $only in
  "" | run | test) ;;
  *) echo "fresh-debian: --only takes run or test" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "fresh-debian: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }

log() { printf 'fresh-debian: %s\n' "$*"; }
mmss() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

if [ "${MODELTEST_FRESH_NAMESPACE:-}" != 1 ]; then
  # This machine's tools: the root's maker, the X server the window is
  # shown on and the tool that waits for it.
  "$here/scripts/packages.sh" debootstrap xvfb xdotool git
  # Again in a mount namespace of its own: no mount outlives the script.
  exec env MODELTEST_FRESH_NAMESPACE=1 unshare --mount --propagation private "$self" ${given[@]+"${given[@]}"}
fi

# --- the commit -------------------------------------------------------------------
commit=$(git -C "$here" rev-parse HEAD)
if [ -n "$(git -C "$here" status --porcelain --untracked-files=no)" ]; then
  log "the work tree has changes that are not committed: the root gets the commit ${commit:0:12} without them"
fi

# --- this machine's archive: its sources for the suite -------------------------------
# The first source of the suite, in the order tests/package/install_check.py
# reads them, names the cached root (the same tarball serves both).
mirror=""
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  mirror=$(sed -e 's/#.*//' -e 's/\[[^]]*\]/ /g' "$f" | awk -v s="$SUITE" '$1 == "deb" && $3 == s { print $2; exit }')
  [ -z "$mirror" ] || break
done
if [ -z "$mirror" ]; then
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    mirror=$(awk -v s="$SUITE" 'BEGIN { RS = ""; FS = "\n" }
      {
        deb = 0; suite = 0; off = 0; uri = ""
        for (i = 1; i <= NF; i++) {
          l = $i
          if (l ~ /^#/) continue
          if (l ~ /^Types:/ && l ~ /[[:space:]]deb([[:space:]]|$)/) deb = 1
          if (l ~ /^Suites:/ && (" " l " ") ~ ("[[:space:]]" s "[[:space:]]")) suite = 1
          if (l ~ /^Enabled:[[:space:]]*no/) off = 1
          if (l ~ /^URIs:/) { split(l, w, /[[:space:]]+/); uri = w[2] }
        }
        if (deb && suite && !off && uri != "") { print uri; exit }
      }' "$f")
    [ -z "$mirror" ] || break
  done
fi
[ -n "$mirror" ] || { echo "fresh-debian: this machine's apt sources have no '$SUITE' suite" >&2; exit 1; }

# --- the cached root ------------------------------------------------------------------
cache="$HOME/.cache/modeltest"
mkdir -p "$cache"
key=$(printf %s "$mirror" | sha256sum | cut -c1-12)
tarball="$cache/$SUITE-minbase-$key.tar.gz"
(
  flock 9  # another run may be making it
  if [ ! -f "$tarball" ]; then
    build=$(mktemp -d "$cache/root-XXXXXX")
    trap 'rm -rf "$build"' EXIT
    log "making the Debian root with debootstrap from $mirror"
    debootstrap --variant=minbase "$SUITE" "$build/root" "$mirror" >"$build/debootstrap.log" 2>&1 ||
      { tail -20 "$build/debootstrap.log" >&2; exit 1; }
    tar -C "$build/root" --numeric-owner -czf "$tarball.part" .
    mv "$tarball.part" "$tarball"
  fi
) 9>"$tarball.lock"
log "the root is unpacked from $tarball"

# --- the root, its mounts, the X server, and their end on every path ------------------------
root=$(mktemp -d /var/tmp/modeltest-fresh-XXXXXX)
mounts=()
xvfb_pid=""
children=()
cleanup() {
  local status=$? p target
  trap - EXIT INT TERM
  for p in ${children[@]+"${children[@]}"}; do kill -TERM "$p" 2>/dev/null || true; done
  # What the commands left running inside the root.
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  [ -z "$xvfb_pid" ] || kill -TERM "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    target=${mounts[$i]}
    umount "$target" 2>/dev/null || umount -l "$target" 2>/dev/null || true
  done
  if grep -q " ${root}[/ ]" /proc/self/mounts; then
    echo "fresh-debian: still mounted, the root $root is kept" >&2
  elif $keep; then
    log "the root is kept: $root"
  else
    rm -rf --one-file-system "$root"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mount_in() {  # mount_in WHERE mount-arguments...
  local target=$root/$1
  shift
  [ -e "$target" ] || mkdir -p "$target"
  mount "$@" "$target"
  mounts+=("$target")
}

tar -C "$root" --numeric-owner -xzf "$tarball"
if chroot "$root" dpkg -s libsdl2-2.0-0 >/dev/null 2>&1; then
  echo "fresh-debian: the cached root has SDL2: it is not a minimal root" >&2
  exit 1
fi

# What reaches Debian's archive as this machine does: its sources of the
# suite, its apt settings of how to fetch (Acquire::...), its name server.
rm -f "$root/etc/apt/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  case $(basename "$f") in modeltest-*) continue ;; esac  # the project adds its own
  grep -Eq "^[^#]*[[:space:]]$SUITE([-/][a-z]+)?([[:space:]]|\$)" "$f" || continue
  install -D -m 644 "$f" "$root$f"
done
for f in /etc/apt/apt.conf.d/*; do
  [ -f "$f" ] || continue
  if grep -Eq '^[[:space:]]*Acquire::(Check-Valid-Until|Check-Date|https?|Proxy|Retries)' "$f"; then
    install -m 644 "$f" "$root$f"
  fi
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A machine's own name for itself, as Debian's installer writes it
# (debootstrap writes none).
[ -f "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
# The certificate authorities: the bundle, and the local ones that
# update-ca-certificates adds to it when the root installs ca-certificates.
install -D -m 644 /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
for f in /usr/local/share/ca-certificates/*; do
  [ -f "$f" ] && install -D -m 644 "$f" "$root$f"
done
# npm's CA setting, and nothing else of its configuration.
cafile=""
if command -v npm >/dev/null; then cafile=$(npm config get cafile 2>/dev/null || true); fi
if [ -n "$cafile" ] && [ "$cafile" != null ] && [ "$cafile" != undefined ]; then
  [ -f "$root$cafile" ] || install -D -m 644 "$cafile" "$root$cafile"
  printf 'cafile=%s\n' "$cafile" >"$root/root/.npmrc"
fi
# A chroot is not a booted machine: no package's scripts start a service in
# it, on this machine's network.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

# The clone, in root's home.
git clone --quiet --no-hardlinks --no-checkout "$here" "$root/root/modeltest"
git -C "$root/root/modeltest" fetch --quiet "$here" HEAD
git -C "$root/root/modeltest" checkout --quiet --detach FETCH_HEAD
[ "$(git -C "$root/root/modeltest" rev-parse HEAD)" = "$commit" ] ||
  { echo "fresh-debian: the clone is not at $commit" >&2; exit 1; }
log "cloned ${commit:0:12} into $root/root/modeltest"

# The root is a mount point of its own, as a booted machine's is: tests
# that make a mount namespace (unshare --propagation private) need one.
mount --bind "$root" "$root"
mounts+=("$root")
mount_in proc -t proc proc
mount_in sys -t sysfs sysfs
mount_in dev --bind /dev
mount_in dev/pts --bind /dev/pts
mount_in dev/shm -t tmpfs -o mode=1777,nosuid,nodev tmpfs
mount_in tmp -t tmpfs -o mode=1777,nosuid,nodev tmpfs
mount_in run -t tmpfs -o mode=755,nosuid,nodev tmpfs
mkdir -p "$root/run/lock" && chmod 1777 "$root/run/lock"

# A command in the root, in the environment root logs in with.
in_root=(chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
prefixed() {  # prefixed NAME LOG: each line kept in LOG, and shown after the command's name
  tee "$2" | sed -u "s/^/  $1| /"
}

results=()
record() { results+=("$(printf '%-16s %-24s %s' "$1" "$2" "$3")"); }
work=$(mktemp -d /tmp/modeltest-fresh-XXXXXX)
log "the commands' output is kept in $work"

# --- scripts/run.sh: to its window ----------------------------------------------------------
if [ "$only" != test ]; then
  # The X server on this machine; its socket is put into the root's /tmp,
  # with a lock file there so that an X server started inside takes another
  # number.
  fifo=$work/display
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  read -r display <"$fifo" || { echo "fresh-debian: Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  mkdir -p "$root/tmp/.X11-unix" && chmod 1777 "$root/tmp/.X11-unix"
  touch "$root/tmp/.X11-unix/X$display"
  mount_in "tmp/.X11-unix/X$display" --bind "/tmp/.X11-unix/X$display"
  printf '%10d\n' "$xvfb_pid" >"$root/tmp/.X$display-lock"
  log "scripts/run.sh, on the X server :$display of this machine"

  started=$(date +%s)
  "${in_root[@]}" DISPLAY=":$display" /bin/bash -c 'cd /root/modeltest && exec scripts/run.sh' \
    > >(prefixed run.sh "$work/run.log") 2>&1 &
  run_pid=$!
  children+=("$run_pid")
  DISPLAY=":$display" xdotool search --sync --onlyvisible --class modeltest >/dev/null 2>&1 &
  watch_pid=$!
  children+=("$watch_pid")
  ended=""
  wait -n -p ended "$run_pid" "$watch_pid" || true
  if [ "$ended" = "$watch_pid" ]; then
    to_window=$(($(date +%s) - started))
    log "the window is shown after $(mmss "$to_window"); closing it"
    # run.sh has become the program (exec); SIGTERM reaches it as the quit
    # event of a closed window, on which it ends with status 1 and says so.
    kill -TERM "$run_pid"
    status=0
    wait "$run_pid" || status=$?
    spent=$(($(date +%s) - started))
    if [ "$status" -eq 1 ] && grep -q 'stopped by a signal (SIGTERM)' "$work/run.log"; then
      record scripts/run.sh passed "$(mmss "$spent") (the window after $(mmss "$to_window"))"
    else
      record scripts/run.sh "failed (status $status)" "the window after $(mmss "$to_window"), but on SIGTERM not the program's status 1 and its line"
    fi
  else
    status=0
    wait "$run_pid" || status=$?
    kill -TERM "$watch_pid" 2>/dev/null || true
    spent=$(($(date +%s) - started))
    record scripts/run.sh "failed (status $status)" "$(mmss "$spent"), no window; the last lines:"
    tail -15 "$work/run.log" >&2 || true
  fi
  children=()
  umount "$root/tmp/.X11-unix/X$display"
  rm -f "$root/tmp/.X11-unix/X$display" "$root/tmp/.X$display-lock"
  kill -TERM "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
  wait  # the rest of run.sh's output
fi

# --- scripts/test.sh --------------------------------------------------------------------------
if [ "$only" != run ]; then
  log "scripts/test.sh"
  started=$(date +%s)
  status=0
  "${in_root[@]}" /bin/bash -c 'cd /root/modeltest && exec scripts/test.sh' > >(prefixed test.sh "$work/test.log") 2>&1 ||
    status=$?
  wait  # the rest of its output
  spent=$(($(date +%s) - started))
  if [ "$status" -eq 0 ]; then
    record scripts/test.sh passed "$(mmss "$spent")"
  else
    record scripts/test.sh "failed (status $status)" "$(mmss "$spent")"
  fi
fi

echo
printf '%-16s %-24s %s\n' command result "wall time"
printf '%s\n' "${results[@]}"
for r in "${results[@]}"; do
  case $r in *failed*) exit 1 ;; esac
done
