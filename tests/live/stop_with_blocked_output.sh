#!/usr/bin/env bash
# SIGTERM ends a live run with 0 even while standard output is a pipe that
# nobody reads. Usage: stop_with_blocked_output.sh VELKAR_EXPORT KISSGEN
set -euo pipefail
export_bin="$1"
kissgen="$2"
work="$(mktemp -d)"
reader=""
cleanup() {
  [ -n "$reader" ] && kill "$reader" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$kissgen" --beacons 5000 "$work/pass.kss"
mkfifo "$work/out"
sleep 30 <"$work/out" >/dev/null 2>&1 &  # opens the pipe and never reads it
reader=$!
"$export_bin" --follow "$work/pass.kss" --jsonl - >"$work/out" 2>"$work/err" &
exporter=$!
sleep 1.5  # the pipe is full and the exporter blocked in a write
kill -TERM "$exporter"
status=0
wait "$exporter" || status=$?
if [ "$status" -ne 0 ]; then
  echo "exit status $status after SIGTERM; standard error:" >&2
  cat "$work/err" >&2
  exit 1
fi
echo "stopped with 0 while its output was blocked"
