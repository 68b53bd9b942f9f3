#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every test, checks the
# Debian package; then builds the core's tests once more under ASan and UBSan
# and runs them.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup.sh

cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default --timeout 300 -j2

# The Debian package: built, unpacked and run.
./scripts/check-package.sh

# Short runs of the fuzzers (about a minute), where clang has libFuzzer.
if command -v clang++ >/dev/null &&
  echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -fsanitize=fuzzer -x c++ - -o /dev/null 2>/dev/null; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  ctest --preset fuzz --timeout 300
else
  echo "test.sh: no clang with libFuzzer; the short fuzzing runs are skipped"
fi

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset sanitize --timeout 600 -j2
