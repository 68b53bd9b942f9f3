#!/usr/bin/env bash
# The source folders form one order; a file includes only from its own folder
# and those below it: platform < decode < intake < view < output < live <
# server, ui < app (server and ui stay apart).
# Usage: tests/layers_check.sh [SRC_DIR]
set -euo pipefail
src="${1:-$(dirname "$0")/../src}"
rank() {
  case "$1" in
    platform) echo 0 ;; decode) echo 1 ;; intake) echo 2 ;; view) echo 3 ;;
    output) echo 4 ;; live) echo 5 ;; server | ui) echo 6 ;; app) echo 7 ;;
    *) echo -1 ;;
  esac
}
bad=0
while IFS=: read -r file _ line; do
  from="${file#"$src"/}"; from="${from%%/*}"
  to="$(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)/.*|\1|p' <<<"$line")"
  [ -n "$to" ] && [ "$to" != "$from" ] || continue
  rf=$(rank "$from"); rt=$(rank "$to")
  [ "$rf" -ge 0 ] && [ "$rt" -ge 0 ] || continue
  if [ "$rt" -ge "$rf" ]; then
    echo "$file: $from includes $to: $line" >&2
    bad=1
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src")
exit "$bad"
