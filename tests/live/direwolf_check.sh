#!/usr/bin/env bash
# Beacons through two real Direwolf TNCs: the first modulates the frames a
# KISS client gives it into an audio file, the second demodulates that audio
# and serves the frames to velkar-export --connect. What arrives live must
# decode as a file load of the same frames does.
#
# Usage: direwolf_check.sh VELKAR_EXPORT KISSGEN
# Exit status 77 (skipped) when no private network namespace can be made:
# Direwolf 1.6 binds its ports to every address, so it runs in a namespace
# whose only interface is loopback.
set -euo pipefail

beacon_count=20
speed=4          # audio into the receiver at 4 times real time
rate=48000
tx_port=8001
rx_port=8002

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
helper="$here/direwolf_check.py"

if [ $# -ne 2 ]; then
  echo "usage: $0 VELKAR_EXPORT KISSGEN" >&2
  exit 2
fi
exporter=$(realpath "$1")
kissgen=$(realpath "$2")

if [ -z "${VELKAR_PRIVATE_NET:-}" ]; then
  if ! command -v direwolf >/dev/null; then
    echo "direwolf is not installed (scripts/setup.sh installs it)"
    exit 1
  fi
  for how in "-n" "-r -n"; do
    # shellcheck disable=SC2086
    if unshare $how true 2>/dev/null; then
      # shellcheck disable=SC2086
      exec env VELKAR_PRIVATE_NET=1 unshare $how bash "${BASH_SOURCE[0]}" "$exporter" "$kissgen"
    fi
  done
  echo "skipped: cannot make a private network namespace (unshare -n needs root, unshare -r -n user namespaces)"
  exit 77
fi
ip link set lo up

scratch=$(mktemp -d)
# Every process this script started and that still runs: its own jobs.
cleanup() {
  local running
  running=$(jobs -p)
  if [ -n "$running" ]; then
    # shellcheck disable=SC2086
    kill $running 2>/dev/null || true
    wait 2>/dev/null || true
  fi
  cd /
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch"
export LC_ALL=C TZ=UTC

# Polls a command for up to $2 seconds.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  local until=$((SECONDS + seconds))
  while ! "$@"; do
    if [ $SECONDS -ge $until ]; then
      echo "FAIL: no $what within $seconds s"
      return 1
    fi
    sleep 0.1
  done
}
# log_has FILE PATTERN N: at least N lines of FILE match.
log_has() {
  local n
  n=$(grep -a -c -- "$2" "$1" 2>/dev/null) || true
  [ "${n:-0}" -ge "$3" ]
}
show_logs() {
  echo "--- transmitter"; grep -a -v '^\[' tx.log | tail -20
  echo "--- receiver"; grep -a -v '^\[' rx.log | tail -20
}
failed() {
  echo "FAIL: $*"
  exit 1
}
direwolf_failed() {
  echo "FAIL: $*"
  show_logs
  exit 1
}

"$kissgen" --beacons "$beacon_count" --interval 1 pass.kss
# A TNC is given data frames only: no timestamps.
sent=$(python3 "$helper" beacons pass.kss sent.kss)
[ "$sent" -eq "$beacon_count" ] || failed "kissgen wrote $sent beacons, not $beacon_count"

# ALSA's file plugin takes the transmitter's audio: 16-bit mono raw at $rate,
# written as fast as it is made. The receiver reads it on standard input.
common="ARATE $rate
ACHANNELS 1
CHANNEL 0
MYCALL N0CALL
MODEM 1200
AGWPORT 0"
printf 'ADEVICE stdin file:tx.raw,raw\n%s\nKISSPORT %s\nFULLDUP ON\n' "$common" "$tx_port" >tx.conf
printf 'ADEVICE stdin null\n%s\nKISSPORT %s\n' "$common" "$rx_port" >rx.conf
# Both read audio from named pipes opened for writing too, so that neither
# sees an end of file.
mkfifo tx.in rx.in
direwolf -c tx.conf -t 0 -q hd <>tx.in >tx.log 2>&1 &
tx_pid=$!
direwolf -c rx.conf -t 0 -q hd <>rx.in >rx.log 2>&1 &
ready="Ready to accept KISS TCP client application 0"
wait_for "transmitter" 10 log_has tx.log "$ready" 1 || direwolf_failed "Direwolf did not start"
wait_for "receiver" 10 log_has rx.log "$ready" 1 || direwolf_failed "Direwolf did not start"

# Three clients of the receiver, as many as Direwolf serves: the exporter
# twice and a raw recorder that shows what Direwolf itself delivered. Arrival
# stamps are UTC in any time zone.
started=$(date +%s.%N)
clock=$SECONDS
live=(--connect "127.0.0.1:$rx_port" --count "$beacon_count" --seconds 40)
TZ=Asia/Kolkata "$exporter" "${live[@]}" --record live.kss --jsonl live.jsonl --frames live.frames 2>client1.err &
client1=$!
"$exporter" "${live[@]}" --frames - >client2.frames 2>client2.err &
client2=$!
python3 "$helper" listen "$rx_port" raw.kss "$beacon_count" 40 &
recorder=$!
attached="Attached to KISS TCP client application"
wait_for "three receiver clients" 10 log_has rx.log "$attached" 3 || direwolf_failed "clients did not connect"
# A fourth connects, but Direwolf takes it only when one of the three leaves.
python3 "$helper" listen "$rx_port" fourth.kss 1 40 &
fourth=$!
wait_for "fourth connection" 10 test -e fourth.kss || direwolf_failed "the fourth client did not connect"

python3 "$helper" send "$tx_port" sent.kss
# Each frame shows as "[0L] ..." when sent; the audio is complete when the
# file stops growing after the last.
tx_done() {
  log_has tx.log '^\[0L\]' "$beacon_count" || return 1
  local size
  size=$(stat -c %s tx.raw)
  sleep 0.5
  [ "$size" -gt 0 ] && [ "$size" -eq "$(stat -c %s tx.raw)" ]
}
wait_for "transmission of $beacon_count frames" 30 tx_done || direwolf_failed "the transmitter sent $(grep -a -c '^\[0L\]' tx.log) frames"
kill "$tx_pid"
wait "$tx_pid" 2>/dev/null || true
echo "audio: $(($(stat -c %s tx.raw) / 2 / rate)) s of it, played at $speed times real time"

python3 "$helper" play tx.raw rx.in "$rate" "$speed" &
wait $! || direwolf_failed "the receiver did not take the audio"
status=0
wait "$client1" || status=$?
[ $status -eq 0 ] || failed "velkar-export (--jsonl, --frames to files, --record) ended with $status: $(cat client1.err)"
wait "$client2" || status=$?
[ $status -eq 0 ] || failed "velkar-export (--frames -) ended with $status: $(cat client2.err)"
wait "$recorder" || true
finished=$(date +%s.%N)
received=$(grep -c . live.jsonl 2>/dev/null || true)
echo "received live: $received of $beacon_count beacons in $((SECONDS - clock)) s"

python3 "$helper" same-kiss raw.kss sent.kss || direwolf_failed "Direwolf lost or changed frames"
"$exporter" --jsonl file.jsonl --frames file.frames sent.kss >/dev/null || failed "velkar-export cannot read the sent frames"
python3 "$helper" same-records live.jsonl file.jsonl || failed "live records differ from the file load"
python3 "$helper" arrivals live.jsonl "$started" "$finished" "127.0.0.1:$rx_port" || failed "live arrival stamps are wrong"
python3 "$helper" same-frames live.frames file.frames || failed "live frames differ from the file load"
python3 "$helper" same-frames client2.frames file.frames || failed "live frames on standard output differ"
# The recorded log gives the live records back, arrival times included.
"$exporter" --jsonl recorded.jsonl live.kss >/dev/null || failed "velkar-export cannot read the recorded log"
python3 "$helper" same-records live.jsonl recorded.jsonl times || failed "the recorded log reads back differently"

kill "$fourth" 2>/dev/null || true
wait "$fourth" || true
[ ! -s fourth.kss ] || direwolf_failed "a fourth client of Direwolf received $(stat -c %s fourth.kss) bytes"
echo "fourth client: connected, received nothing"
echo "PASS: $beacon_count beacons through Direwolf decode live as from the file"
