#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup.sh >&2
cmake --preset default >/dev/null
cmake --build --preset default >&2

if [ -x build/default/bin/velkar-decoder ]; then
  exec build/default/bin/velkar-decoder "$@"
fi
# No window yet: print the exporter's summary of the logs.
if [ $# -eq 0 ]; then
  echo "usage: ./run.sh LOG..." >&2
  exit 2
fi
exec build/default/bin/velkar-export "$@"
