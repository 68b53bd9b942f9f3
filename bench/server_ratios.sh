#!/usr/bin/env bash
# Posts/s of velkar-server while 16 full reads run, against posts/s without
# them, in one run on one server: rounds of (posts alone, posts with reads)
# after each other, so that other work on the machine bends both alike.
# 50 keep-alive clients post distinct frames (wrk); each reader fetches
# /api/records.jsonl of the whole archive again and again from an address of
# its own (127.0.0.2 …), as 16 stations would. Prints each round's two rates
# and their ratio, the records the readers got, the server's peak memory and
# the largest SQLite WAL seen. Not run by CI.
#
# Usage: bench/server_ratios.sh [BUILD_DIR] [SECONDS] [ROUNDS] [BEACONS] [postgres]
# (SERVER_LOG=FILE keeps the server's log there.)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
seconds=${2:-8}
rounds=${3:-3}
beacons=${4:-200000}
engine=${5:-sqlite}
readers=16
server=$build/bin/velkar-server
export_=$build/bin/velkar-export
pgbin=/usr/lib/postgresql/15/bin
for tool in "$server" "$export_" /usr/bin/wrk /usr/bin/curl; do
  [ -x "$tool" ] || { echo "missing $tool (scripts/setup.sh installs wrk)" >&2; exit 2; }
done

tmp=$(mktemp -d /tmp/velkar-ratios.XXXXXX)
pids=()
readers_pids=()
cleanup() {
  for pid in "${readers_pids[@]}"; do pkill -P "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  [ -z "${SERVER_LOG:-}" ] || cp "$tmp/server.log" "$SERVER_LOG" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

frame=$("$export_" --frames - "$here/examples/binary_stamps.kss" 2>/dev/null | head -1 | cut -d'|' -f2)
now_ms=$(($(date +%s) * 1000))

if [ "$engine" = postgres ]; then
  as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$tmp"
    as_user=(setpriv --reuid=postgres --regid=postgres --clear-groups)
  fi
  (cd "$tmp" && "${as_user[@]}" "$pgbin/initdb" -D "$tmp/data" -U velkar -A trust -E UTF8 --locale C.UTF-8 \
    --no-instructions >/dev/null)
  (cd "$tmp" && exec "${as_user[@]}" "$pgbin/postgres" -D "$tmp/data" -p 5433 -c listen_addresses= \
    -c unix_socket_directories="$tmp" >"$tmp/postgres.log" 2>&1) &
  pids+=($!)
  until "$pgbin/pg_isready" -q -h "$tmp" -p 5433; do sleep 0.1; done
  db="postgresql:///postgres?host=$tmp&port=5433&user=velkar"
else
  db="$tmp/archive.sqlite"
fi

port=$((20000 + RANDOM % 20000))
start_server() {
  "$server" --listen "127.0.0.1:$port" --db "$db" --rate-limit 0 --max-per-address 64 2>>"$tmp/server.log" &
  server_pid=$!
  pids+=("$server_pid")
  until curl -sf "http://127.0.0.1:$port/healthz" >/dev/null; do sleep 0.05; done
}

# The archive the readers read: BEACONS beacons, one station each, stored by
# the server's own schema (it makes the tables at start).
start_server
kill -TERM "$server_pid"; wait "$server_pid" || true; pids=("${pids[@]:0:${#pids[@]}-1}")
if [ "$engine" = postgres ]; then
  "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h "$tmp" -p 5433 -U velkar -d postgres \
    -c "INSERT INTO beacons (frame, onboard_time, earliest_ms)
        SELECT overlay('\\x$frame'::bytea PLACING int4send(i) FROM 25), i, $now_ms - 86400000 + i::bigint
        FROM generate_series(0, $beacons - 1) i" \
    -c "INSERT INTO sightings (beacon_id, station, reception_ms) SELECT id, 'N0READ', earliest_ms FROM beacons" \
    -c "VACUUM ANALYZE"
else
  python3 - "$db" "$frame" "$beacons" "$now_ms" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
base, n, now = bytes.fromhex(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def rows():
    for i in range(n):
        yield (i + 1, base[:24] + i.to_bytes(4, "big") + base[28:], i, now - 86400000 + i)
with db:
    db.executemany("INSERT INTO beacons (id, frame, onboard_time, earliest_ms) VALUES (?, ?, ?, ?)", rows())
    db.execute("INSERT INTO sightings (beacon_id, station, reception_ms) SELECT id, 'N0READ', earliest_ms FROM beacons")
db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
EOF
fi
start_server

# Each request a new frame: the round, the thread and a counter in bytes 100..111.
cat >"$tmp/posts.lua" <<'EOF'
local threads = 0
function setup(thread)
  thread:set("id", threads)
  threads = threads + 1
end
function init(args)
  head, tail, round, count = args[1]:sub(1, 200), args[1]:sub(225), tonumber(args[2]), 0
  stamp = os.date("!%Y-%m-%dT%H:%M:%SZ")
end
function request()
  count = count + 1
  local body = "source=N0POST&timestamp=" .. stamp .. "&frame=" .. head ..
    string.format("%08X%08X%08X", round, id, count) .. tail .. ""
  return wrk.format("POST", "/api/telemetry/", {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end
function response(status)
  if status ~= 201 then
    print("answer " .. status)
  end
end
EOF
# The frame keeps its 280 hex digits: 200, then 24 of the counters, then the rest.

bytes_read() { cat "$tmp"/read.* 2>/dev/null | awk '{n += $1} END {printf "%.0f", n / 1048576}'; }
start_readers() {  # until SECONDS from now; each read's bytes, whole or cut at the end
  rm -f "$tmp"/read.*
  local until=$(($(date +%s) + $1))
  for ((r = 0; r < readers; r++)); do
    (
      while [ "$(date +%s)" -lt "$until" ]; do
        curl -s -o /dev/null -w '%{size_download}\n' --max-time $((until - $(date +%s) + 1)) \
          --interface "127.0.0.$((r + 2))" "http://127.0.0.1:$port/api/records.jsonl" >>"$tmp/read.$r" || true
      done
    ) &
    readers_pids+=($!)
  done
}
stop_readers() {
  for pid in "${readers_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  readers_pids=()
}
wal_peak=0
watch_wal() {
  while kill -0 "$server_pid" 2>/dev/null; do
    size=$(stat -c %s "$db-wal" 2>/dev/null || echo 0)
    [ "$size" -gt "$(cat "$tmp/walpeak" 2>/dev/null || echo 0)" ] && echo "$size" >"$tmp/walpeak"
    sleep 0.2
  done
}
[ "$engine" = sqlite ] && { watch_wal & pids+=($!); }

post_rate() {  # ROUND
  wrk -t2 -c50 -d"${seconds}s" -s "$tmp/posts.lua" "http://127.0.0.1:$port/" -- "$frame" "$1" >"$tmp/wrk.txt"
  grep "^answer" "$tmp/wrk.txt" | sort | uniq -c | sed "s/^/  posts $1:/" >&2 || true
  awk '/Requests\/sec/ {print $2}' "$tmp/wrk.txt"
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $engine, $beacons beacons stored"
for ((round = 1; round <= rounds; round++)); do
  alone=$(post_rate $((round * 2)))
  start_readers $((seconds + 2))
  sleep 1
  with=$(post_rate $((round * 2 + 1)))
  stop_readers
  printf 'round %d: %8.0f posts/s alone, %8.0f posts/s with %d full reads: ratio %.2f (readers got %s MiB)\n' \
    "$round" "$alone" "$with" "$readers" "$(awk "BEGIN {print $with / $alone}")" "$(bytes_read)"
done
printf 'server peak %s' "$(awk '/VmHWM/ {printf "%.1f MiB", $2 / 1024}' "/proc/$server_pid/status")"
[ "$engine" = sqlite ] && printf ', largest WAL %.1f MiB' "$(awk "BEGIN {print $(cat "$tmp/walpeak" 2>/dev/null || echo 0) / 1048576}")"
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
