#!/usr/bin/env bash
# velkar-server's posts against its ceilings, all in one run on this machine:
#  1. posts/s with 50 keep-alive clients (wrk, distinct frames, SQLite)
#     against the slower of an HTTP server of the same library answering 201
#     without storing, and the archive's own inserts in transactions of 50;
#  2. posts/s while 16 clients read the whole archive (200,000 beacons) over
#     and over, each from an address of its own, against posts/s without them.
# Not run by CI.
#
# Usage: bench/server_ceilings.sh [BUILD_DIR] [SECONDS]
# (bench/server_ratios.sh measures the second ratio in rounds.)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
seconds=${2:-10}
server=$build/bin/velkar-server
ceilings=$build/bin/velkar_server_ceilings
for tool in "$server" "$ceilings" /usr/bin/wrk /usr/bin/curl; do
  [ -x "$tool" ] || { echo "missing $tool" >&2; exit 2; }
done

tmp=$(mktemp -d /tmp/velkar-ratios.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

frame=$(printf 'C0%.0s' $(seq 140))
cat >"$tmp/posts.lua" <<'LUA'
local threads = 0
function setup(thread)
  thread:set("id", threads)
  threads = threads + 1
end
function init(args)
  head, tail, count = args[1]:sub(1, 200), args[1]:sub(217), 0
  stamp, run = args[2], tonumber(args[3])
end
function request()
  count = count + 1
  local body = "source=N0BENCH&timestamp=" .. stamp .. "&frame=" .. head ..
    string.format("%08X%08X", id + 16 * run, count) .. tail
  return wrk.format("POST", "/api/telemetry/", {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end
LUA
stamp=$(date -u +%Y-%m-%dT%H:%M:%SZ)

port=$((20000 + RANDOM % 20000))
wrk_posts() {  # PORT RUN -> posts answered 2xx a second; each run posts frames of its own
  wrk -t2 -c50 -d"${seconds}s" -s "$tmp/posts.lua" "http://127.0.0.1:$1/" -- "$frame" "$stamp" "$2" |
    awk '/requests in/ {n = $1; s = $4 + 0} /Non-2xx/ {bad = $NF} END {printf "%.0f", (n - bad) / s}'
}
calc() { awk "BEGIN {printf \"%.2f\", $1}"; }

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# Ceiling 1: the same library answering 201 without storing.
"$ceilings" http "$port" & pids+=($!)
sleep 0.3
http=$(wrk_posts "$port" 0)
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
# Ceiling 2: the archive's own inserts, 50 to a transaction.
inserts=$("$ceilings" inserts "$tmp/ceiling.sqlite" 100000)
slower=$((http < inserts ? http : inserts))

# The server, with a new archive.
port=$((port + 1))
"$server" --listen "127.0.0.1:$port" --db "$tmp/archive.sqlite" --rate-limit 0 --max-per-address 64 2>"$tmp/server.log" & pids+=($!)
until curl -sf "http://127.0.0.1:$port/healthz" >/dev/null; do sleep 0.05; done
posts=$(wrk_posts "$port" 1)
printf 'ceilings: HTTP 201 without storing %s/s, inserts in transactions of 50 %s/s\n' "$http" "$inserts"
printf 'posts with 50 keep-alive clients: %s/s = %s of the slower ceiling (%s/s)\n' "$posts" \
  "$(calc "$posts / $slower")" "$slower"

# 200,000 beacons for the readers, then posts with and without 16 full reads.
python3 - "$tmp/archive.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=30)
with db:
    rows = []
    for n in range(200000):
        frame = bytearray(b"\x11" * 140)
        frame[24:28] = (1700000000 + n).to_bytes(4, "big")
        frame[60:64] = n.to_bytes(4, "big")
        rows.append((n + 10**8, bytes(frame), 1700000000 + n, 1700000000000 + n * 1000))
    db.executemany("INSERT INTO beacons (id, frame, onboard_time, earliest_ms) VALUES (?, ?, ?, ?)", rows)
    db.execute("INSERT INTO sightings (beacon_id, station, reception_ms) "
               "SELECT id, 'N0BULK', earliest_ms FROM beacons WHERE id >= 100000000")
PY
alone=$(wrk_posts "$port" 2)
stop_reads="$tmp/stop"
readers=()
for i in $(seq 0 15); do
  (while [ ! -e "$stop_reads" ]; do
     curl -s --interface "127.0.0.$((10 + i))" "http://127.0.0.1:$port/api/records.jsonl" -o /dev/null || sleep 0.1
   done) & readers+=($!)
done
sleep 1
busy=$(wrk_posts "$port" 3)
touch "$stop_reads"
for r in "${readers[@]}"; do wait "$r" 2>/dev/null || true; done
printf 'posts with 16 full reads running: %s/s against %s/s without = %s\n' "$busy" "$alone" \
  "$(calc "$busy / $alone")"
echo "server peak RSS: $(awk '/VmHWM/ {printf "%.1f MiB", $2 / 1024}' "/proc/${pids[-1]}/status")," \
  "WAL $(du -m "$tmp/archive.sqlite-wal" 2>/dev/null | cut -f1) MiB"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
