#!/usr/bin/env bash
# Runs COMMAND beside a throw-away PostgreSQL cluster of its own, made with
# pg_createcluster and dropped afterwards, and gives COMMAND PGHOST, PGPORT,
# PGUSER, PGPASSWORD, PGDATABASE, MODELTEST_PG_CLUSTER ("15 NAME", for
# pg_ctlcluster; PG_CLUSTER_CONF_ROOT is exported with it) and
# MODELTEST_PG_DATA (its data directory).
#   tests/postgres/pg_test_cluster.sh [-o GUC=VALUE]... COMMAND [ARG...]
# The cluster's settings are PostgreSQL's defaults (fsync on) unless -o
# says otherwise, e.g. -o fsync=off for tests that need no flush.
#
# Any number of these may run at once on one machine, beside clusters made
# otherwise (pg_virtualenv's 15/regress, the system's 15/main): everything
# of the cluster is its own. Its configuration root, data, log and socket
# directory are in a fresh temporary directory; its name holds its port,
# so its pid file in /var/run/postgresql is its own too; its port is taken
# from a range no other maker of clusters here starts from, under a lock
# file per port (flock) held until the cluster is dropped, and only when
# nothing listens on it.
set -euo pipefail

options=()
while [ $# -gt 0 ]; do
  case $1 in
    -o) options+=(--pgoption "$2"); shift 2 ;;
    --) shift; break ;;
    -*) echo "pg_test_cluster: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: pg_test_cluster.sh [-o GUC=VALUE]... COMMAND [ARG...]" >&2; exit 2; }

version=$(ls -v /usr/lib/postgresql/*/bin/pg_ctl 2>/dev/null | tail -1 | sed 's,^/usr/lib/postgresql/\([^/]*\)/.*,\1,')
[ -n "$version" ] || { echo "pg_test_cluster: no PostgreSQL server installed (package postgresql)" >&2; exit 2; }

# A port of its own (tests/postgres/pg_ports.sh).
# shellcheck source=tests/postgres/pg_ports.sh
. "$(dirname "$0")/pg_ports.sh"
port=""
take_port port
lock=${held_port_locks[0]}

name=test_$port
work=$(mktemp -d /tmp/modeltest-pg.XXXXXX)
export PG_CLUSTER_CONF_ROOT=$work/etc
mkdir "$work/etc" "$work/run" "$work/log"
if [ "$(id -u)" = 0 ]; then
  export PGUSER=postgres
  chown -R postgres:postgres "$work"
else
  PGUSER=$(id -un)
  export PGUSER
fi
PGPASSWORD=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
export PGPASSWORD
printf '%s\n' "$PGPASSWORD" >"$work/pwfile"
[ "$(id -u)" != 0 ] || chown postgres:postgres "$work/pwfile"

cleanup() {
  set +e
  if [ -f "$work/etc/$version/$name/postgresql.conf" ]; then
    pg_ctlcluster --mode immediate "$version" "$name" stop >/dev/null 2>&1
    pg_dropcluster "$version" "$name" >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT
exit_on_signals

(
  cd /
  pg_createcluster --quiet -p "$port" -d "$work/data" -l "$work/log/postgresql.log" -s "$work/run" \
    --pgoption listen_addresses=localhost "${options[@]}" "$version" "$name" -- \
    --username="$PGUSER" --pwfile="$work/pwfile" --nosync >/dev/null
  pg_ctlcluster "$version" "$name" start
)

export PGHOST=localhost PGPORT=$port PGDATABASE=postgres MODELTEST_PG_CLUSTER="$version $name" MODELTEST_PG_DATA=$work/data
unset PGHOSTADDR PGSERVICE PGSYSCONFDIR
status=0
"$@" {lock}>&- || status=$?
if [ "$status" != 0 ]; then
  echo "*** $work/log/postgresql.log (last 100 lines) ***"
  tail -100 "$work/log/postgresql.log"
fi
exit "$status"
