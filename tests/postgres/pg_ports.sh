# shellcheck shell=bash
# Sourced by the scripts that make throw-away PostgreSQL clusters for tests.
# take_port VAR: a port of 15432..16431 that this run holds, in VAR: its
# lock taken without waiting (a run holding it has that port), then checked
# free of listeners of any kind, on TCP and as a socket file. The lock's
# descriptor stays open in this shell (and in the postmasters, which inherit
# it) until the end; its number is added to held_port_locks, for closing in
# the command the script runs.
held_port_locks=()
take_port() {
  local locks=/tmp/modeltest-pg-ports p i start lock
  mkdir -p "$locks"
  chmod 1777 "$locks" 2>/dev/null || true
  start=$((RANDOM % 1000))
  for i in $(seq 0 999); do
    p=$((15432 + (start + i) % 1000))
    # (a lock file another user made and left unwritable is passed over)
    { exec {lock}>>"$locks/$p.lock"; } 2>/dev/null || continue
    chmod 0666 "$locks/$p.lock" 2>/dev/null || true
    if flock -n "$lock"; then
      if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && ! [ -e "/var/run/postgresql/.s.PGSQL.$p" ]; then
        held_port_locks+=("$lock")
        printf -v "$1" '%s' "$p"
        return 0
      fi
      flock -u "$lock"
    fi
    exec {lock}>&-
  done
  echo "$(basename "$0"): no free port in 15432..16431" >&2
  exit 1
}

# A signal ends the script as an exit would (its EXIT trap drops what it made).
exit_on_signals() {
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
