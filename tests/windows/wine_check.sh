#!/usr/bin/env bash
# The Windows build under Wine: its tests (ctest --preset windows), then the
# exporter's outputs byte for byte against the Linux build's on the examples,
# read from and written to paths with blanks and letters beyond ASCII.
#   wine_check.sh LINUX_BIN_DIR WINDOWS_BIN_DIR
set -euo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d /tmp/velkar-wine.XXXXXX)
export WINEPREFIX
work=$(mktemp -d /tmp/velkar-wine-check.XXXXXX)
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
# One server for the whole run: every program started after this is quick.
wineserver -p
wineboot -i >/dev/null 2>&1

(cd "$source_dir" && ctest --preset windows --timeout 600)

# Both builds run in one folder on the same relative paths, so that a path
# an output names is spelled alike.
station="Bodenstation Zürich"
mkdir -p "$work/$station" "$work/linux" "$work/windows"
cp "$source_dir/examples/sample_pass.kss" "$work/$station/Pass ä 1.kss"
cp "$source_dir/examples/binary_stamps.kss" "$work/$station/binäre Zeit.kss"
cd "$work"

# kissgen: the same generated log from both, into a path of that kind.
"$linux/kissgen" --beacons 40 --seed 7 "$station/generated.kss"
LC_ALL=C.UTF-8 wine "$windows/kissgen.exe" --beacons 40 --seed 7 "windows/generated ö.kss"
cmp "$station/generated.kss" "windows/generated ö.kss"

logs=("$station/Pass ä 1.kss" "$station/binäre Zeit.kss" "$station/generated.kss")
failures=0
checked=0
# Runs one exporter command line in both builds (a "@" stands for the side's
# output folder) and compares the exit status, standard output and every file
# written; a run that should succeed must write something.
same() {
  local name=$1 expected=$2
  shift 2
  local side args code_linux code_windows
  for side in linux windows; do
    rm -rf "${side:?}"/*
    if [ -n "${earlier:-}" ]; then printf 'earlier contents\n' >"$side/$earlier"; fi
    args=()
    for a in "$@"; do args+=("${a//@/$side}"); done
    if [ "$side" = linux ]; then
      set +e; "$linux/velkar-export" "${args[@]}" >"$side.out" 2>"$side.err"; code_linux=$?; set -e
    else
      # Wine reads the command line and file names in the locale's code set.
      set +e; LC_ALL=C.UTF-8 wine "$windows/velkar-export.exe" "${args[@]}" >"$side.out" 2>"$side.err"; code_windows=$?; set -e
    fi
  done
  checked=$((checked + 1))
  if [ "$code_linux" != "$expected" ] ||
    { [ "$expected" = 0 ] && [ ! -s linux.out ] && [ -z "$(ls -A linux)" ]; }; then
    echo "wine_check: $name: the Linux build gave exit $code_linux and wrote nothing to compare"
    cat linux.err
    failures=$((failures + 1))
    return
  fi
  if [ "$code_linux" != "$code_windows" ] || ! cmp -s linux.out windows.out ||
    ! diff -r linux windows >/dev/null; then
    echo "wine_check: $name differs (exit $code_linux on Linux, $code_windows on Windows)"
    cmp linux.out windows.out || true
    diff -r linux windows || true
    failures=$((failures + 1))
  fi
}

export LC_ALL=C
same "JSON lines" 0 --jsonl - "${logs[@]}"
same "analysis CSV" 0 --analysis-csv - "${logs[@]}"
same "frames" 0 --frames - "${logs[@]}"
same "C-locale CSV" 0 --csv - "${logs[@]}"
same "TLM" 0 --tlm 3 - "${logs[@]}"
same "summary" 0 "${logs[@]}"
same "reader statistics" 0 --stats "${logs[@]}"
same "merged stations" 0 --merge --jsonl - --analysis-csv "@/Zusammen geführt.csv" "${logs[@]}"
same "every beacon into files" 0 --all --jsonl "@/alle Baken.jsonl" --frames "@/Rahmen ß.txt" \
  --analysis-csv "@/Analyse é.csv" --csv "@/C Ω.csv" "${logs[@]}"
# A file written before is replaced whole.
earlier="alt ä.jsonl" same "replacing a file" 0 --jsonl "@/alt ä.jsonl" "${logs[0]}"

# The frame lines written by the Linux build, read back by both.
"$linux/velkar-export" --frames "$station/Rahmen ü.txt" "${logs[@]}" >/dev/null
same "frame lines read back" 0 --jsonl - "$station/Rahmen ü.txt"

# Failures: a log that is not there, an output into a missing folder.
same "missing log" 1 --jsonl - "$station/fehlt ä.kss"
same "output that cannot be written" 1 --csv "$station/kein Ordner/x.csv" "${logs[0]}"

echo "wine_check: $checked exporter runs compared, $failures differ"
[ "$failures" -eq 0 ]
