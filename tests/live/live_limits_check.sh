#!/usr/bin/env bash
# Every wait of velkar-export is bounded: a live run ends within a second of
# SIGTERM or --seconds whatever its backlog, growth or standard output; a
# followed path swapped for a FIFO never blocks; SIGHUP ends with the
# summary; a FIFO is no recording; --all leaves no temporary file at SIGQUIT
# or a closed standard output; standard output never names an input.
# Usage: live_limits_check.sh VELKAR_EXPORT KISSGEN
set -uo pipefail
export_bin="$1"
kissgen="$2"
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; [ -f "$work/err" ] && cat "$work/err" >&2; exit 1; }
now() { date +%s%N; }
ms_since() { echo $(( ($(now) - $1) / 1000000 )); }

"$kissgen" --beacons 1800000 "$work/big.kss" >/dev/null   # about 300 MB
"$kissgen" --beacons 2000 "$work/small.kss" >/dev/null
mkfifo "$work/out"

# 1. SIGTERM with a blocked standard output over a 300 MB backlog.
sleep 30 <"$work/out" >/dev/null 2>&1 &  # opens the pipe and never reads it
reader=$!; pids+=("$reader")
"$export_bin" --follow "$work/big.kss" --jsonl - >"$work/out" 2>"$work/err" &
exporter=$!; pids+=("$exporter")
sleep 1.5
start=$(now); kill -TERM "$exporter"; wait "$exporter"; status=$?; took=$(ms_since "$start")
kill "$reader" 2>/dev/null
[ "$status" -eq 0 ] || fail "blocked output, 300 MB backlog: exit status $status after SIGTERM"
[ "$took" -lt 1000 ] || fail "blocked output, 300 MB backlog: $took ms after SIGTERM"
grep -q "beacons read$" "$work/err" || fail "no summary after SIGTERM"
echo "ok: blocked standard output over a 300 MB backlog: exit 0, $took ms after SIGTERM"

# 2. SIGTERM, and --seconds, while about 900 MB are appended.
for how in signal seconds; do
  head -c 100000 "$work/small.kss" >"$work/grow.kss"
  limit=(); [ "$how" = seconds ] && limit=(--seconds 2)
  start=$(now)
  "$export_bin" --follow "$work/grow.kss" --jsonl /dev/null "${limit[@]}" 2>"$work/err" &
  exporter=$!; pids+=("$exporter")
  sleep 0.3
  cat "$work/big.kss" "$work/big.kss" "$work/big.kss" >>"$work/grow.kss" &
  writer=$!; pids+=("$writer")
  if [ "$how" = signal ]; then
    sleep 1.5; start=$(now); kill -TERM "$exporter"
  fi
  wait "$exporter"; status=$?; took=$(ms_since "$start")
  wait "$writer"
  [ "$status" -eq 0 ] || fail "growth, $how: exit status $status"
  if [ "$how" = signal ]; then
    [ "$took" -lt 1000 ] || fail "growth: $took ms after SIGTERM"
  else
    [ "$took" -lt 3000 ] || fail "growth: --seconds 2 took $took ms"
  fi
  echo "ok: during a 900 MB growth, $how: exit 0 after $took ms"
done
rm -f "$work/grow.kss"

# 3. The followed path swapped for a FIFO: --seconds still ends the run.
cp "$work/small.kss" "$work/swap.kss"
start=$(now)
"$export_bin" --follow "$work/swap.kss" --frames /dev/null --seconds 3 2>"$work/err" &
exporter=$!; pids+=("$exporter")
sleep 1; rm "$work/swap.kss"; mkfifo "$work/swap.kss"
wait "$exporter"; status=$?; took=$(ms_since "$start")
[ "$status" -eq 0 ] || fail "FIFO swap: exit status $status"
[ "$took" -lt 4000 ] || fail "FIFO swap: --seconds 3 took $took ms"
grep -q "swap.kss cannot be followed: it is a FIFO" "$work/err" || fail "FIFO swap: no refusal said"
echo "ok: a followed path swapped for a FIFO: refused, the run ended on --seconds after $took ms"

# 4. SIGHUP ends a live run with its summary.
"$export_bin" --follow "$work/small.kss" --frames /dev/null 2>"$work/err" &
exporter=$!; pids+=("$exporter")
sleep 1; kill -HUP "$exporter"; wait "$exporter"; status=$?
[ "$status" -eq 0 ] && grep -q "^2000 beacons read$" "$work/err" || fail "SIGHUP: status $status"
echo "ok: SIGHUP: exit 0 with the summary"

# 5. A recording to a FIFO nobody reads is refused at once.
mkfifo "$work/rec.fifo"
start=$(now)
timeout 10 "$export_bin" --connect 127.0.0.1:9 --record "$work/rec.fifo" --seconds 5 2>"$work/err"; status=$?
[ "$status" -eq 1 ] && [ "$(ms_since "$start")" -lt 2000 ] || fail "--record FIFO: status $status"
echo "ok: --record to a FIFO refused"

# 6. --all: SIGQUIT and a closed standard output leave no temporary file.
mkdir "$work/all"
"$export_bin" --all --jsonl "$work/all/b.jsonl" "$work/big.kss" 2>"$work/err" &
exporter=$!; pids+=("$exporter")
sleep 0.5; kill -QUIT "$exporter"; wait "$exporter"; status=$?
[ "$status" -eq 131 ] || fail "--all at SIGQUIT: exit status $status"
[ -z "$(ls -A "$work/all")" ] || fail "--all at SIGQUIT left $(ls "$work/all")"
"$export_bin" --all --jsonl "$work/all/b.jsonl" --frames - "$work/big.kss" 2>"$work/err" | head -1 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq 1 ] || fail "--all | head -1: exit status $status"
[ -z "$(ls -A "$work/all")" ] || fail "--all | head -1 left $(ls "$work/all")"
"$export_bin" --follow "$work/small.kss" --jsonl - 2>"$work/err" | head -1 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq 1 ] || fail "--follow | head -1: exit status $status"
echo "ok: --all at SIGQUIT (131) and | head -1 (1) leave no temporary file; a live run's closed output is 1 too"

# 7. Standard output is compared with the inputs and outputs by identity.
cp "$work/small.kss" "$work/x.kss"
before=$(md5sum <"$work/x.kss")
"$export_bin" --all --jsonl - "$work/x.kss" 1<>"$work/x.kss" 2>"$work/err"; status=$?
[ "$status" -eq 2 ] && [ "$(md5sum <"$work/x.kss")" = "$before" ] || fail "1<>LOG: status $status"
"$export_bin" --jsonl - "$work/x.kss" >>"$work/x.kss" 2>"$work/err"; status=$?
[ "$status" -eq 2 ] && [ "$(md5sum <"$work/x.kss")" = "$before" ] || fail ">>LOG: status $status"
"$export_bin" --follow "$work/x.kss" --jsonl - --seconds 1 >>"$work/x.kss" 2>"$work/err"; status=$?
[ "$status" -eq 2 ] && [ "$(md5sum <"$work/x.kss")" = "$before" ] || fail "--follow >>LOG: status $status"
"$export_bin" --connect 127.0.0.1:9 --record /dev/stdout --jsonl - --seconds 1 >"$work/o" 2>"$work/err"; status=$?
[ "$status" -eq 2 ] || fail "--record /dev/stdout beside --jsonl -: status $status"
ln -s "$work/later.kss" "$work/dangling"
"$export_bin" --follow "$work/later.kss" --jsonl "$work/dangling" --seconds 1 2>"$work/err"; status=$?
[ "$status" -eq 2 ] && [ ! -e "$work/later.kss" ] || fail "a dangling link to the followed path: status $status"
echo "ok: 1<>LOG, >>LOG, --record /dev/stdout beside --jsonl -, a dangling link to the followed log: refused"
