#!/usr/bin/env bash
# A school's load on 1, 2 and 4 classroom servers on one PostgreSQL behind
# HAProxy, all on this machine: a throw-away cluster of its own
# (tests/postgres/pg_test_cluster.sh) with fsync and synchronous_commit on,
# as a school's database has them, for each count a database of its own,
# the servers with --database and --trusted-proxy, HAProxy with
# docs/haproxy.cfg (its address and server lines put in), then
# bench_classroom_scale. Beside each, in the same cluster and run, its
# limits: pgbench committing single-row INSERTs at the same pace from as
# many clients as the servers have sessions (4 each), the time of each
# commit from when it was due; and the same with a counter row updated in
# each transaction, as the results' numbering once did. Then, unpaced,
# pgbench's single-row INSERT+COMMIT from as many clients as servers, and
# the counter row's shape from as many as their sessions, each for
# --limit-seconds (default 10), beside the servers' results a second (which
# are their rate when the students come faster than they can be taken,
# e.g. --students 20000 --seconds 2). Tables at the end.
#   bench/classroom_scale.sh [--students N] [--seconds S] [--senders T] [--limit-seconds L] [--build DIR] [COUNT...]
# Defaults: 5000 students within 60 s, counts 1 2 4, build/ (which must hold
# modeltest-classroom and bench_classroom_scale). Status 0 only when every
# run had every result acknowledged and in the class exactly once.
set -euo pipefail
cd "$(dirname "$0")/.."

students=5000
seconds=60
limit_seconds=10
senders=128
build=build
counts=()
while [ $# -gt 0 ]; do
  case $1 in
    --students) students=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --limit-seconds) limit_seconds=$2; shift 2 ;;
    --senders) senders=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -*) echo "classroom_scale: unknown option $1" >&2; exit 2 ;;
    *) counts+=("$1"); shift ;;
  esac
done
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4)
build=$(cd "$build" && pwd)
server=$build/src/classroom/modeltest-classroom
bench=$build/bench/bench_classroom_scale
for f in "$server" "$bench" /usr/sbin/haproxy; do
  [ -x "$f" ] || { echo "classroom_scale: $f is missing" >&2; exit 2; }
done

# The rest runs beside the cluster, which gives PGHOST, PGPORT, PGUSER and
# PGPASSWORD (the servers take the password from there, never from a URI).
if [ -z "${MODELTEST_SCALE_INSIDE:-}" ]; then
  export MODELTEST_SCALE_INSIDE=1
  exec tests/postgres/pg_test_cluster.sh -o fsync=on -o synchronous_commit=on \
    "$0" --students "$students" --seconds "$seconds" --limit-seconds "$limit_seconds" --senders "$senders" --build "$build" "${counts[@]}"
fi
settings=$(psql -Atq -d postgres -c "SELECT current_setting('fsync') || ' ' || current_setting('synchronous_commit')")
echo "PostgreSQL $(psql -Atq -d postgres -c 'SHOW server_version'): fsync, synchronous_commit: $settings"
[ "$settings" = "on on" ] || { echo "classroom_scale: the cluster does not flush its commits" >&2; exit 1; }

work=$(mktemp -d /tmp/modeltest-classroom-scale-XXXXXX)
pids=()
finish() {
  for p in ${pids[@]+"${pids[@]}"}; do kill "$p" 2>/dev/null || true; done
  for p in ${pids[@]+"${pids[@]}"}; do wait "$p" 2>/dev/null || true; done
  pids=()
}
trap 'finish; rm -rf "$work"' EXIT
mkdir "$work/site"
echo '<!DOCTYPE html><title>bench</title>' >"$work/site/index.html"
export MODELTEST_TEACHER_CODE=BENCH-SCALE-CODE
proxy_source=127.0.0.9

# A port nothing listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# "servers", then the bench's lines of times, per count.
table=()
rates=()  # "servers results/s pgbench-tps"
status=0
for n in "${counts[@]}"; do
  db=scale_$n
  PGOPTIONS=--client-min-messages=warning psql -q -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" -c "CREATE DATABASE $db"
  ports=()
  for i in $(seq 1 "$n"); do
    dir=$work/$n-room$i
    mkdir -p "$dir"
    port=$(free_port)
    (cd "$dir" && exec "$server" --listen 127.0.0.1 --port "$port" --site "$work/site" \
      --database "postgresql:///$db" --trusted-proxy "$proxy_source" >"$dir/out" 2>&1) &
    pids+=($!)
    ports+=("$port")
  done
  for i in $(seq 1 "$n"); do
    until grep -q "Код учителя" "$work/$n-room$i/out"; do
      kill -0 "${pids[$((i - 1))]}" 2>/dev/null || { cat "$work/$n-room$i/out" >&2; exit 1; }
      sleep 0.1
    done
  done
  balancer_port=$(free_port)
  servers=""
  for i in $(seq 1 "$n"); do
    servers+="    server room$i 127.0.0.1:${ports[$((i - 1))]} source $proxy_source"$'\n'
  done
  # docs/haproxy.cfg with this machine's address and servers put in, over
  # plain HTTP (its HTTPS address and the redirect to it left out).
  awk -v bind="    bind 127.0.0.1:$balancer_port" -v servers="$servers" '
    /^    bind :80$/ { print bind; next }
    /^    bind :443 / { next }
    /^    http-request redirect scheme https / { next }
    /^    server room1 / { printf "%s", servers; next }
    /^    server room[0-9]+ / { next }
    { print }' docs/haproxy.cfg >"$work/haproxy-$n.cfg"
  haproxy -c -q -f "$work/haproxy-$n.cfg"
  haproxy -db -f "$work/haproxy-$n.cfg" >"$work/haproxy-$n.log" 2>&1 &
  pids+=($!)
  # Up once it answers, and its servers' first health checks passed.
  python3 - "$balancer_port" <<'PY'
import sys, time, urllib.request
for _ in range(100):
    try:
        urllib.request.urlopen("http://127.0.0.1:%s/healthz" % sys.argv[1], timeout=1)
        break
    except Exception:
        time.sleep(0.1)
PY
  sleep 4
  teachers=()
  for p in "${ports[@]}"; do teachers+=(--teacher "$p"); done
  echo "== $n server(s), $students students within $seconds s"
  out=$("$bench" --port "$balancer_port" --students "$students" --seconds "$seconds" --block 4 --senders "$senders" "${teachers[@]}" \
    --shared) || status=1
  echo "$out"
  # The limits, at the same pace from 4 sessions a server: single-row
  # INSERTs, each its own commit ("limit"); and the same with the one
  # counter row every result of a lesson updated in its transaction when
  # results were numbered in the order committed, which lets one commit
  # through at a time ("serial": the shape the store had before).
  clients=$((4 * n))
  rate=$(awk -v s="$students" -v t="$seconds" 'BEGIN { printf "%.3f", s / t }')
  PGOPTIONS=--client-min-messages=warning psql -q -d "$db" \
    -c "CREATE TABLE limit_rows (id bigserial PRIMARY KEY, record text NOT NULL)" \
    -c "CREATE TABLE limit_counter (id int PRIMARY KEY, n bigint NOT NULL)" -c "INSERT INTO limit_counter VALUES (1, 0)"
  echo "INSERT INTO limit_rows (record) VALUES (repeat('x', 37));" >"$work/limit.sql"
  printf '%s\n' "BEGIN;" "UPDATE limit_counter SET n = n + 1 WHERE id = 1;" \
    "INSERT INTO limit_rows (record) VALUES (repeat('x', 37));" "COMMIT;" >"$work/serial.sql"
  table+=("$(printf '%-7s %s' "$n" "$(echo "$out" | awk '
    /^hello / { h = $11 }
    /^result / { p50 = $5; p95 = $8; p99 = $11; worst = $14 }
    / NOT acknowledged/ { lost = $(NF-3) }
    END { printf "%9s %9s %9s %9s %10s %s", h, p50, p95, p99, worst, lost }')")")
  for kind in limit serial; do
    rm -f "$work"/"$kind"-log.*
    (cd "$work" && pgbench -n -d "$db" -f "$kind.sql" -c "$clients" -j "$clients" -R "$rate" \
      -t $(((students + clients - 1) / clients)) -l --log-prefix="$kind-log" >"$work/pgbench-$kind-$n.out" 2>&1) ||
      { cat "$work/pgbench-$kind-$n.out" >&2; status=1; }
    # Each line of a log: client, transaction, latency in microseconds
    # (from when it was due), ...
    times=$(cat "$work"/"$kind"-log.* | awk '{ print $3 / 1000 }' | sort -n | awk '
      { v[NR] = $1 }
      function at(p) { i = int(NR * p / 100) + 1; if (i > NR) i = NR; return v[i] }
      END { printf "%9s %9.2f %9.2f %9.2f %10.2f", "", at(50), at(95), at(99), v[NR] }')
    echo "$kind: pgbench, $clients clients, $(cat "$work"/"$kind"-log.* | wc -l) commits at $rate a second," \
      "p50 p95 p99 worst (ms): $times"
    table+=("$(printf '%-7s %s' "$kind" "$times")")
  done
  # The database's own rate for single-row commits from as many clients as
  # there are servers, as fast as it takes them; and the rate of the shape
  # with one counter row from as many sessions as the servers have.
  for kind in limit serial; do
    c=$n
    [ "$kind" = limit ] || c=$clients
    (cd "$work" && pgbench -n -d "$db" -f "$kind.sql" -c "$c" -j "$c" -T "$limit_seconds" \
      >"$work/pgbench-rate-$kind-$n.out" 2>&1) || { cat "$work/pgbench-rate-$kind-$n.out" >&2; status=1; }
  done
  tps=$(awk '/^tps = / { printf "%.0f", $3; exit }' "$work/pgbench-rate-limit-$n.out")
  serial_tps=$(awk '/^tps = / { printf "%.0f", $3; exit }' "$work/pgbench-rate-serial-$n.out")
  served=$(echo "$out" | awk '/^results .* a second$/ { print $(NF-2) }')
  echo "rate: pgbench, $n clients, single-row INSERT+COMMIT for $limit_seconds s: $tps a second;" \
    "with one counter row from $clients clients: $serial_tps a second; the servers: ${served:-?} results a second"
  rates+=("$n ${served:-0} ${tps:-0} ${serial_tps:-0}")
  finish
done

echo
echo "$students students within $seconds s; times to acknowledgement in ms. Just after each, in the same cluster, at"
echo "the same pace from 4 sessions a server: pgbench's single-row commits (limit), and with one counter row (serial)"
printf '%-7s %9s %9s %9s %9s %10s %s\n' servers "hello p99" "p50" "p95" "p99" "worst" "not acked"
for line in "${table[@]}"; do echo "$line"; done
echo
echo "Results a second beside pgbench's single-row INSERT+COMMIT from as many clients as servers, unpaced,"
echo "and pgbench with one counter row (serial) from 4 clients a server"
printf '%-7s %12s %12s %8s %10s %12s\n' servers "results/s" "pgbench tps" ratio "vs first" "serial tps"
first=""
for line in "${rates[@]}"; do
  read -r n served tps serial_tps <<<"$line"
  [ -n "$first" ] || first=$served
  awk -v n="$n" -v s="$served" -v t="$tps" -v f="$first" -v st="$serial_tps" \
    'BEGIN { printf "%-7s %12s %12s %8.2f %10.2f %12s\n", n, s, t, (t > 0 ? s / t : 0), (f > 0 ? s / f : 0), st }'
done
exit $status
