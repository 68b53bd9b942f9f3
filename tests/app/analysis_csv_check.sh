#!/usr/bin/env bash
# The analysis CSV is the same bytes in every locale and time zone, and
# Python's csv module reads back every double that the JSON lines hold.
set -euo pipefail
exporter=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT


reference="$scratch/reference.csv"
env LC_ALL=C TZ=UTC "$exporter" --analysis-csv "$reference" "$@" >/dev/null
for locale in C de_DE.UTF-8 en_US.UTF-8; do
  for zone in UTC Asia/Kolkata America/St_Johns; do
    env -u LANG LC_ALL="$locale" TZ="$zone" "$exporter" --analysis-csv - "$@" 2>/dev/null >"$scratch/out.csv"
    if ! cmp -s "$reference" "$scratch/out.csv"; then
      echo "analysis CSV differs under LC_ALL=$locale TZ=$zone" >&2
      diff "$reference" "$scratch/out.csv" | head -5 >&2
      exit 1
    fi
  done
done

env LC_ALL=de_DE.UTF-8 "$exporter" --jsonl "$scratch/records.jsonl" "$@" >/dev/null
python3 - "$reference" "$scratch/records.jsonl" <<'PY'
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f))
with open(sys.argv[2], encoding="utf-8") as f:
    records = [json.loads(line) for line in f]
header, rows = rows[0], rows[1:]
assert header[:5] == ["record", "source", "reception_time", "reception_utc", "onboard_time_utc"], header
assert len(rows) == len(records) > 0, (len(rows), len(records))
for row, record in zip(rows, records):
    assert int(row[0]) == record["record"]
    assert row[1] == record["source"] and row[2] == record["reception_time"]
    assert (row[3] or None) == record["reception_utc"]
    values = list(record["channels"].values())
    assert len(row) == 5 + len(values) == len(header)
    for text, value in zip(row[5:], values):
        assert float(text) == value, (row[0], text, value)
print(f"{len(rows)} records read back exactly")
PY
