#!/usr/bin/env bash
# Whole-process figures, each against its yardstick in the same run, pair by
# pair (A B A B ...), medians of five: window start-up against a bare Qt
# window, the reader against cat, --all --jsonl in MB/s of log (values that
# repeat, and noisy ones), and following a million-beacon log against
# --all --frames over it.
# Usage: bench/whole_process.sh [BUILD_DIR]   (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build/default}/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen LC_ALL=C

"$bin/kissgen" --beacons 5000 "$work/pass5000.kss"
"$bin/kissgen" --beacons 1000000 "$work/million.kss"
"$bin/kissgen" --beacons 1630000 "$work/256mib.kss"  # 256 MiB of passes
"$bin/kissgen" --noisy --beacons 1630000 "$work/noisy.kss"  # values that rarely repeat

# Seconds of one run of a command, its output thrown away.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { print ns / 1e9 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# pair NAME -- A... -- B...: medians of A and B and of A/B, run in turn.
pair() {
  local name="$1"; shift; shift
  local a=() b=()
  while [ "$1" != "--" ]; do a+=("$1"); shift; done; shift
  b=("$@")
  "${a[@]}" >/dev/null 2>&1; "${b[@]}" >/dev/null 2>&1  # warm-up
  local as=() bs=() rs=()
  for _ in 1 2 3 4 5; do
    local ta tb
    ta=$(seconds "${a[@]}"); tb=$(seconds "${b[@]}")
    as+=("$ta"); bs+=("$tb"); rs+=("$(ratio "$ta" "$tb")")
  done
  printf '%-34s A %.3f s  B %.3f s  A/B %.2f\n' "$name" \
    "$(printf '%s\n' "${as[@]}" | median)" "$(printf '%s\n' "${bs[@]}" | median)" \
    "$(printf '%s\n' "${rs[@]}" | median)"
}

pair "start-up, 5000 records / bare" -- "$bin/velkar-decoder" --grab "$work/a.bmp" "$work/pass5000.kss" \
  -- "$bin/velkar_bare_window" "$work/b.bmp"
pair "cat / reader, 256 MiB" -- cat "$work/256mib.kss" -- "$bin/velkar-export" "$work/256mib.kss"
size=$(stat -c %s "$work/256mib.kss")
t=$( (for _ in 1 2 3; do seconds "$bin/velkar-export" --all --jsonl /dev/null "$work/256mib.kss"; done) | median)
printf '%-34s %.1f MB/s of log (%.3f s)\n' "--all --jsonl, 256 MiB" "$(ratio "$size" "$t" | awk '{ print $1 / 1e6 }')" "$t"
size=$(stat -c %s "$work/noisy.kss")
t=$( (for _ in 1 2 3; do seconds "$bin/velkar-export" --all --jsonl /dev/null "$work/noisy.kss"; done) | median)
printf '%-34s %.1f MB/s of log (%.3f s)\n' "--all --jsonl, 256 MiB, noisy" "$(ratio "$size" "$t" | awk '{ print $1 / 1e6 }')" "$t"
pair "follow / --all --frames, 1M" -- "$bin/velkar-export" --follow "$work/million.kss" --count 1000000 \
  --frames /dev/null -- "$bin/velkar-export" --all --frames /dev/null "$work/million.kss"
