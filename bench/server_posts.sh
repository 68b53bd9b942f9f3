#!/usr/bin/env bash
# velkar-server under load, with SQLite and with a private PostgreSQL 15:
# 50 keep-alive clients posting distinct frames (wrk), then one read of
# 1,000,000 stored beacons as JSON lines. Prints posts/s, p99 latency, the
# server's peak memory and records/s, and the CPU seconds the server and the
# database spent (a figure the other work on a shared machine cannot bend).
# Not run by CI.
#
# Usage: bench/server_posts.sh [BUILD_DIR] [SECONDS]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
seconds=${2:-15}
server=$build/bin/velkar-server
export_=$build/bin/velkar-export
pgbin=/usr/lib/postgresql/15/bin
beacons=1000000
for tool in "$server" "$export_" "$pgbin/initdb" "$pgbin/postgres" "$pgbin/psql" /usr/bin/wrk; do
  [ -x "$tool" ] || { echo "missing $tool (scripts/setup.sh installs wrk and PostgreSQL)" >&2; exit 2; }
done

tmp=$(mktemp -d /tmp/velkar-bench.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -INT "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A private PostgreSQL on a socket in $tmp, as an unprivileged user when root.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$tmp"
  as_user=(setpriv --reuid=postgres --regid=postgres --clear-groups)
fi
(cd "$tmp" && "${as_user[@]}" "$pgbin/initdb" -D "$tmp/data" -U velkar -A trust -E UTF8 --locale C.UTF-8 \
  --no-instructions >/dev/null)
(cd "$tmp" && exec "${as_user[@]}" "$pgbin/postgres" -D "$tmp/data" -p 5432 -c listen_addresses= \
  -c unix_socket_directories="$tmp" >"$tmp/postgres.log" 2>&1) &
pids+=($!)
until "$pgbin/pg_isready" -q -h "$tmp" -p 5432; do sleep 0.1; done
pg_url="postgresql:///postgres?host=$tmp&port=5432&user=velkar"
psql() { "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h "$tmp" -p 5432 -U velkar -d postgres "$@"; }

frame=$("$export_" --frames - "$here/examples/binary_stamps.kss" 2>/dev/null | head -1 | cut -d'|' -f2)

# Each request a new frame: the thread's number and a counter in bytes 100..107.
cat >"$tmp/posts.lua" <<'EOF'
local threads = 0
function setup(thread)
  thread:set("id", threads)
  threads = threads + 1
end
function init(args)
  head, tail, count = args[1]:sub(1, 200), args[1]:sub(217), 0
end
function request()
  count = count + 1
  local body = "source=BENCH&timestamp=2023-11-14T22:13:20.250Z&frame=" .. head ..
    string.format("%08X%08X", id, count) .. tail
  return wrk.format("POST", "/api/telemetry/", {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end
function response(status)
  if status ~= 201 then
    print("answer " .. status)
  end
end
EOF

port=18480
start_server() {  # DB
  port=$((port + 1))
  "$server" --listen "127.0.0.1:$port" --db "$1" --rate-limit 0 --max-per-address 64 2>>"$tmp/server.log" &
  server_pid=$!
  pids+=("$server_pid")
  until curl -sf "http://127.0.0.1:$port/healthz" >/dev/null; do sleep 0.05; done
}
stop_server() {
  kill -TERM "$server_pid"
  wait "$server_pid" || true
}
peak() { awk '/VmHWM/ {printf "%.1f MiB", $2 / 1024}' "/proc/$server_pid/status"; }
# CPU seconds of the server; of PostgreSQL's ended backends (the postmaster's children).
cpu() { awk '{printf "%.2f", ($14 + $15) / 100}' "/proc/$server_pid/stat"; }
calc() { awk "BEGIN {printf \"%.2f\", $1}"; }
pg_cpu() { awk '{printf "%.2f", ($16 + $17) / 100}' "/proc/${pids[0]}/stat"; }

posts() {  # NAME DB
  start_server "$2"
  local rate p99 bad total server_cpu db_cpu=$(pg_cpu) memory
  wrk -t2 -c50 -d"${seconds}s" --latency -s "$tmp/posts.lua" "http://127.0.0.1:$port/" -- "$frame" >"$tmp/wrk.txt"
  rate=$(awk '/Requests\/sec/ {print $2}' "$tmp/wrk.txt")
  total=$(awk '/requests in/ {print $1}' "$tmp/wrk.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$tmp/wrk.txt")
  bad=$(grep -c '^answer' "$tmp/wrk.txt" || true)
  server_cpu=$(cpu) memory=$(peak)
  stop_server
  sleep 0.5
  [ "$1" = postgres ] && db_cpu=$(calc "$(pg_cpu) - $db_cpu") || db_cpu=0
  printf '%-9s %8s posts/s  p99 %8s  server peak %s  CPU s: server %s, database %s (%.0f posts per CPU s)  not 201: %s\n' \
    "$1" "$rate" "$p99" "$memory" "$server_cpu" "$db_cpu" "$(calc "$total / ($server_cpu + $db_cpu)")" "$bad"
}

reads() {  # NAME DB
  start_server "$2"
  local begin end lines server_cpu=$(cpu) db_cpu=$(pg_cpu)
  begin=$(date +%s.%N)
  lines=$(curl -sf "http://127.0.0.1:$port/api/records.jsonl" | wc -l)
  end=$(date +%s.%N)
  server_cpu=$(calc "$(cpu) - $server_cpu")
  sleep 0.5
  [ "$1" = postgres ] && db_cpu=$(calc "$(pg_cpu) - $db_cpu") || db_cpu=0
  printf '%-9s read %d records in %.2f s: %.0f records/s  server peak %s  CPU s: server %s, database %s\n' \
    "$1" "$lines" "$(calc "$end - $begin")" "$(calc "$lines / ($end - $begin)")" "$(peak)" \
    "$server_cpu" "$db_cpu"
  stop_server
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
posts sqlite "$tmp/archive.sqlite"
posts postgres "$pg_url"

# A million beacons straight into each archive: on-board time i in bytes
# 24..27, one station each.
python3 - "$tmp/archive.sqlite" "$frame" "$beacons" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
base, n = bytes.fromhex(sys.argv[2]), int(sys.argv[3])
db.execute("DELETE FROM sightings"); db.execute("DELETE FROM beacons")
def rows():
    for i in range(n):
        yield (i + 1, base[:24] + i.to_bytes(4, "big") + base[28:], i, 1700000000000 + 10 * i)
with db:
    db.executemany("INSERT INTO beacons (id, frame, onboard_time, earliest_ms) VALUES (?, ?, ?, ?)", rows())
    db.execute("INSERT INTO sightings (beacon_id, station, reception_ms) SELECT id, 'BULK', earliest_ms FROM beacons")
EOF
psql -c "TRUNCATE sightings, beacons" \
  -c "INSERT INTO beacons (frame, onboard_time, earliest_ms)
      SELECT overlay('\\x$frame'::bytea PLACING int4send(i) FROM 25), i, 1700000000000 + 10 * i::bigint
      FROM generate_series(0, $beacons - 1) i" \
  -c "INSERT INTO sightings (beacon_id, station, reception_ms) SELECT id, 'BULK', earliest_ms FROM beacons" \
  -c "VACUUM ANALYZE"
reads sqlite "$tmp/archive.sqlite"
reads postgres "$pg_url"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
