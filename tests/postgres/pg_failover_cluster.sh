#!/usr/bin/env bash
# Runs COMMAND beside a throw-away pg_auto_failover formation of its own
# (Debian's postgresql-NN-auto-failover, pg_autoctl): a monitor and two
# PostgreSQL nodes, node1 the primary and node2 its synchronous standby,
# each on a port of its own on localhost, everything dropped afterwards.
# COMMAND is given:
#   MODELTEST_FAILOVER_URI    the servers' multi-host URI (user modeltest,
#                             database modeltest, target_session_attrs=read-write)
#   MODELTEST_FAILOVER_NODES  "node1:PORT node2:PORT"
#   MODELTEST_FAILOVER_CTL    a script: `kill NAME` (the node's keeper and
#                             PostgreSQL with SIGKILL, its machine's plug
#                             pulled), `start NAME` (its keeper again, which
#                             rejoins as the monitor says), `failover` (a
#                             planned one), `state` (the monitor's table)
#   tests/postgres/pg_failover_cluster.sh COMMAND [ARG...]
# The monitor checks its nodes every second and takes a node unheard of for
# 2 s as gone (from 1 s after its start); a primary that hears neither the
# monitor nor its standby for 3 s stops taking writes, and its standby, once
# promoted, takes them 5 s after the monitor gave up on the primary (those
# are 20 s and 30 s by default), so that the class waits a few seconds.
# Connections from 127.0.0.1 only, without a password (trust). The ports are
# taken as tests/postgres/pg_test_cluster.sh takes its own; the sockets are
# in a directory of the formation's own (the data directories are made with
# initdb first, which pg_autoctl then takes over, so that no socket goes to
# /var/run/postgresql). Run as root, the formation belongs to the postgres
# user.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: pg_failover_cluster.sh COMMAND [ARG...]" >&2; exit 2; }
command -v pg_autoctl >/dev/null || { echo "pg_failover_cluster: no pg_autoctl (package postgresql-15-auto-failover)" >&2; exit 2; }
bin=$(dirname "$(ls -v /usr/lib/postgresql/*/bin/pg_ctl 2>/dev/null | tail -1)")
[ -x "$bin/pg_ctl" ] || { echo "pg_failover_cluster: no PostgreSQL server installed (package postgresql)" >&2; exit 2; }

# shellcheck source=tests/postgres/pg_ports.sh
. "$(dirname "$0")/pg_ports.sh"
held_port_locks=()
monitor_port="" port1="" port2=""
take_port monitor_port
take_port port1
take_port port2
work=$(mktemp -d /tmp/modeltest-failover.XXXXXX)
owner=()
if [ "$(id -u)" = 0 ]; then
  chown postgres:postgres "$work"
  owner=(runuser -u postgres --)
fi

# The node's control script, with the formation's settings in it.
cat >"$work/ctl.sh" <<CTL
#!/usr/bin/env bash
set -euo pipefail
work=$work
as() { ${owner[*]} env XDG_CONFIG_HOME=\$work/config XDG_DATA_HOME=\$work/share XDG_RUNTIME_DIR=\$work/runtime \\
  PGHOST=\$work/run "\$@"; }
# (a process no one reaped yet, a zombie, is gone too)
gone() { ! kill -0 "\$1" 2>/dev/null || [ "\$(cut -d' ' -f3 "/proc/\$1/stat" 2>/dev/null)" = Z ]; }
case \$1 in
  start)
    # A keeper of its own session (its process group the node's machine).
    setsid ${owner[*]} env XDG_CONFIG_HOME=\$work/config XDG_DATA_HOME=\$work/share \\
      XDG_RUNTIME_DIR=\$work/runtime PGHOST=\$work/run \\
      pg_autoctl run --pgdata "\$work/\$2" >>"\$work/\$2.log" 2>&1 </dev/null &
    echo \$! >"\$work/\$2.pid" ;;
  kill)
    pid=\$(cat "\$work/\$2.pid")
    kill -KILL -- "-\$pid" 2>/dev/null || true
    while ! gone "\$pid"; do sleep 0.02; done
    # Its backends are in that group too, so none is left; only the socket
    # files remain, which the next start takes over.
    ;;
  failover) as pg_autoctl perform failover --pgdata "\$work/monitor" ;;
  state) as pg_autoctl show state --pgdata "\$work/monitor" ;;
  *) echo "ctl.sh: start|kill NAME, failover, state" >&2; exit 2 ;;
esac
CTL
chmod +x "$work/ctl.sh"
gone() { ! kill -0 "$1" 2>/dev/null || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]; }
as() { "${owner[@]}" env XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work/runtime" \
  PGHOST="$work/run" "$@"; }

cleanup() {
  set +e
  local name pid
  for name in node2 node1 monitor; do
    [ -f "$work/$name.pid" ] || continue
    pid=$(cat "$work/$name.pid")
    kill -KILL -- "-$pid" 2>/dev/null
    while ! gone "$pid"; do sleep 0.02; done
  done
  # The postmasters of the group, killed with it: gone once their pid
  # files' processes are.
  for name in node1 node2 monitor; do
    if [ -f "$work/$name/postmaster.pid" ]; then
      pid=$(head -1 "$work/$name/postmaster.pid")
      while ! gone "$pid"; do sleep 0.02; done
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
exit_on_signals

cd /
as mkdir -m 0700 "$work/runtime"
as mkdir "$work/run"
# The monitor's and the primary's clusters, their sockets in run/ (the
# standby is copied from the primary, its settings too).
for name in monitor node1; do
  as "$bin/initdb" -D "$work/$name" --auth=trust --no-sync >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; exit 1; }
  echo "unix_socket_directories = '$work/run'" | as tee -a "$work/$name/postgresql.conf" >/dev/null
done
as pg_autoctl create monitor --pgdata "$work/monitor" --pgport "$monitor_port" --hostname localhost \
  --auth trust --no-ssl --pgctl "$bin/pg_ctl" >>"$work/monitor.log" 2>&1 ||
  { cat "$work/monitor.log"; exit 1; }
as pg_autoctl config set --pgdata "$work/monitor" postgresql.listen_addresses localhost >/dev/null
as tee -a "$work/monitor/postgresql.conf" >/dev/null <<'CONF'
pgautofailover.health_check_period = 1000
pgautofailover.health_check_timeout = 1000
pgautofailover.health_check_max_retries = 1
pgautofailover.health_check_retry_delay = 500
pgautofailover.node_considered_unhealthy_timeout = 2000
pgautofailover.startup_grace_period = 1000
pgautofailover.primary_demote_timeout = 5000
CONF
"$work/ctl.sh" start monitor
monitor_uri="postgres://autoctl_node@localhost:$monitor_port/pg_auto_failover?sslmode=disable"
for node in "node1:$port1" "node2:$port2"; do
  name=${node%%:*}
  # pg_autoctl waits for the monitor to answer, and a standby for its
  # primary's base backup.
  as pg_autoctl create postgres --pgdata "$work/$name" --pgport "${node##*:}" --hostname localhost \
    --listen localhost --name "$name" --auth trust --no-ssl --pgctl "$bin/pg_ctl" --monitor "$monitor_uri" \
    --username modeltest --dbname modeltest >>"$work/$name.log" 2>&1 || { cat "$work/$name.log"; exit 1; }
  as pg_autoctl config set --pgdata "$work/$name" timeout.network_partition_timeout 3 >/dev/null
  "$work/ctl.sh" start "$name"
done

# Ready once node1 is the primary of a standby that acknowledges its commits.
ready="SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming' AND sync_state IN ('sync', 'quorum')"
for _ in $(seq 1 600); do
  [ "$(as "$bin/psql" -X -Atq -h localhost -p "$port1" -U modeltest -d modeltest -c "$ready" 2>/dev/null)" = 1 ] && break
  sleep 0.2
done
[ "$(as "$bin/psql" -X -Atq -h localhost -p "$port1" -U modeltest -d modeltest -c "$ready" 2>/dev/null)" = 1 ] ||
  { echo "pg_failover_cluster: node2 never became node1's synchronous standby"; "$work/ctl.sh" state; exit 1; }

export MODELTEST_FAILOVER_URI="postgresql://modeltest@localhost:$port1,localhost:$port2/modeltest?target_session_attrs=read-write"
export MODELTEST_FAILOVER_NODES="node1:$port1 node2:$port2" MODELTEST_FAILOVER_CTL=$work/ctl.sh
unset PGHOST PGPORT PGUSER PGPASSWORD PGDATABASE PGHOSTADDR PGSERVICE PGSYSCONFDIR
status=0
# (the ports' locks are the formation's, not the command's)
(
  for fd in "${held_port_locks[@]}"; do eval "exec $fd>&-"; done
  exec "$@"
) || status=$?
if [ "$status" != 0 ]; then
  "$work/ctl.sh" state
  for name in monitor node1 node2; do
    echo "*** $work/$name.log (last 40 lines) ***"
    tail -40 "$work/$name.log"
  done
fi
exit "$status"
