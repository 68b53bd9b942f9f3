#!/usr/bin/env bash
# The source folders form one order; a file includes only from its own folder
# and those below it: platform < decode < intake < view < output < live <
# server, ui < app (server and ui stay apart).
# Usage: tests/layers_check.sh [SRC_DIR]
set -euo pipefail
src="${1:-$(dirname "$0")/../src}"
cd "$src"
grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]*/' . |
  awk '
    BEGIN {
      split("platform decode intake view output live server app", order, " ")
      for (i in order) rank[order[i]] = i
      rank["ui"] = rank["server"]
    }
    {
      split($0, part, ":")
      file = substr(part[1], 3)
      from = file; sub(/\/.*/, "", from)
      to = $0; sub(/^[^"]*"/, "", to); sub(/\/.*/, "", to)
      if (!(from in rank) || !(to in rank) || from == to) next
      if (rank[to] >= rank[from]) {
        print file ": " from " includes " to > "/dev/stderr"
        bad = 1
      }
    }
    END { exit bad }'
