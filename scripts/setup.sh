#!/usr/bin/env bash
# Installs, from Debian's packages and only where missing, everything the
# project needs to build, test and run. Idempotent; works as root or with sudo.
set -euo pipefail

PACKAGES=(
  build-essential g++ clang cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev
  qt6-base-dev qt6-svg-dev qt6-tools-dev libqcustomplot-dev
  libimagequant-dev libpng-dev nlohmann-json3-dev libfmt-dev
  # velkar-server: HTTP, its databases, a private PostgreSQL for the tests
  # (Boost 1.81 for Boost.URL; it replaces Debian's default 1.74 headers)
  libboost1.81-dev libboost-url1.81-dev libsqlite3-dev libpq-dev postgresql curl
  # one command-line parser for the three programs
  libcli11-dev
  # the server's browser pages: their chart library, and the tests' real browser and Prometheus
  libjs-dygraphs chromium chromium-driver python3-selenium prometheus sqlite3
  # bench/server_posts.sh: 50 keep-alive clients posting
  wrk
  xvfb xauth fonts-dejavu-core locales
  dpkg-dev file python3 tzdata
  # tests/live/direwolf_check.sh: two Direwolf TNCs in a network namespace
  direwolf iproute2 util-linux
  # the Windows build (preset windows) and its tests under Wine
  g++-mingw-w64-x86-64-posix mingw-w64-tools googletest wine wine64
)
LOCALES=(de_DE.UTF-8 en_US.UTF-8)

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

need_gen=0
for l in "${LOCALES[@]}"; do
  norm=$(echo "$l" | sed 's/UTF-8/utf8/')
  if ! locale -a 2>/dev/null | grep -qx "$norm"; then need_gen=1; fi
done
if [ $need_gen -eq 1 ]; then
  echo "setup: generating locales ${LOCALES[*]}"
  for l in "${LOCALES[@]}"; do
    if ! grep -q "^$l UTF-8" /etc/locale.gen 2>/dev/null; then
      echo "$l UTF-8" | "${SUDO[@]}" tee -a /etc/locale.gen >/dev/null
    fi
  done
  "${SUDO[@]}" locale-gen >/dev/null
fi
