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

# The forms databases publish: the four-field export (CR LF), the same in
# UTF-16 with its mark, as PowerShell's ">" writes it, and JSON lines with a
# cut object; and a file of no form at all.
sed 's/^\(....-..-..\)T\(..:..:..\)[^|]*|\(.*\)$/\1 \2|\3||N0CALL-JN49aa\r/' "$station/Rahmen ü.txt" \
  >"$station/Datenbank ä.csv"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$station/Datenbank ä.csv"; } >"$station/PowerShell ä.csv"
{ printf '{"frame": "8", "timestamp": "2018-05-12T14:39:37Z"\n'
  sed 's/^\([^|]*\)|\(.*\)$/{"observer": "N0CALL", "frame": "\2", "timestamp": "\1"}/' "$station/Rahmen ü.txt"
} >"$station/Antwort ä.jsonl"
printf 'Pass vom 12. Mai\n' >"$station/Notiz.txt"
same "four-field database export, merged" 0 --merge --stats --jsonl - "$station/Datenbank ä.csv" "${logs[0]}"
same "UTF-16 export" 0 --analysis-csv - "$station/PowerShell ä.csv"
same "JSON lines with a cut object" 0 --frames - "$station/Antwort ä.jsonl"
same "not a log" 1 --jsonl - "$station/Notiz.txt"

# Failures: a log that is not there, an output into a missing folder.
same "missing log" 1 --jsonl - "$station/fehlt ä.kss"
same "output that cannot be written" 1 --csv "$station/kein Ordner/x.csv" "${logs[0]}"

# Windows alone: names Windows takes for one file, and devices, are refused
# before anything is written; NUL discards.
refused() {
  local name=$1
  shift
  rm -rf windows/* && rm -f aux.csv
  set +e; LC_ALL=C.UTF-8 wine "$windows/velkar-export.exe" "$@" >windows.out 2>windows.err; code=$?; set -e
  checked=$((checked + 1))
  if [ "$code" != 2 ] || [ -n "$(ls -A windows)" ] || [ -e aux.csv ]; then
    echo "wine_check: $name: exit $code, expected 2 with nothing written"
    cat windows.err
    failures=$((failures + 1))
  fi
}
refused "outputs of one name in two cases" --jsonl windows/two.jsonl --frames windows/TWO.JSONL "${logs[0]}"
refused "an output with a trailing dot" --jsonl windows/two.jsonl --frames "windows/two.jsonl. " "${logs[0]}"
refused "an output named like the log read" --jsonl "$(tr a-z A-Z <<<"${logs[0]}")" "${logs[0]}"
refused "an output as a \\\\?\\ path" --jsonl windows/two.jsonl \
  --frames "\\\\?\\$(winepath -w "$work")\\windows\\two.jsonl" "${logs[0]}"
refused "aux.csv" --analysis-csv aux.csv "${logs[0]}"
refused "COM1" --jsonl COM1 "${logs[0]}"
checked=$((checked + 1))
if ! LC_ALL=C.UTF-8 wine "$windows/velkar-export.exe" --jsonl NUL "${logs[0]}" >/dev/null 2>windows.err; then
  echo "wine_check: NUL as an output failed"; cat windows.err; failures=$((failures + 1))
fi

# A hidden file replaced through a relative name stays hidden.
rm -rf windows/*
printf 'earlier\n' >windows/versteckt.jsonl
wine cmd /c attrib +h 'windows\versteckt.jsonl' >/dev/null 2>&1
if wine cmd /c attrib 'windows\versteckt.jsonl' 2>/dev/null | grep -q '^ *A\? *H\|  H  '; then
  checked=$((checked + 1))
  LC_ALL=C.UTF-8 wine "$windows/velkar-export.exe" --jsonl windows/versteckt.jsonl "${logs[0]}" >/dev/null
  if ! wine cmd /c attrib 'windows\versteckt.jsonl' 2>/dev/null | grep -q '  H  \|^ *A\? *H'; then
    echo "wine_check: a hidden file lost its attribute when replaced"; failures=$((failures + 1))
  fi
else
  echo "wine_check: this file system keeps no hidden attribute; not checked"
fi

# A message with letters beyond ASCII, read from a console (a terminal) in
# UTF-8 whatever the console's code page.
if command -v script >/dev/null; then
  checked=$((checked + 1))
  LC_ALL=C.UTF-8 script -qec "wine '$windows/velkar-export.exe' --jsonl - 'fehlt ä ☃.kss'" /dev/null >console.out 2>&1 || true
  # The console's own escapes may stand between the parts of the message.
  if ! grep -q 'fehlt ä ☃.kss' console.out; then
    echo "wine_check: the console message is not UTF-8:"; od -c console.out | head; failures=$((failures + 1))
  fi
fi

echo "wine_check: $checked exporter runs compared, $failures differ"
[ "$failures" -eq 0 ]
