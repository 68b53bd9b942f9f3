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

# The Windows build (MinGW-w64, static): its zip, and under Wine its tests and
# the exporter's outputs byte for byte against the Linux build's.
cmake --preset windows >/dev/null
cmake --build --preset windows
cpack --preset windows >/dev/null
zip=build/windows/velkar-export-$(sed -n 's/^project(velkar-decoder VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)-win64.zip
listing=$(cmake -E tar tf "$zip")
for f in velkar-export.exe kissgen.exe README.txt LICENSE.txt examples/sample_pass.kss; do
  grep -q "/$f\$" <<<"$listing" || { echo "test.sh: $zip lacks $f"; exit 1; }
done
# The README with Windows' line ends; each program declares long paths and UTF-8.
unpacked=$(mktemp -d)
(cd "$unpacked" && cmake -E tar xf "$OLDPWD/$zip")
readme=$(find "$unpacked" -name README.txt)
[ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] || { echo "test.sh: README.txt lacks CR LF"; exit 1; }
rm -rf "$unpacked"
for exe in build/windows/bin/velkar-export.exe build/windows/bin/kissgen.exe; do
  for setting in '<longPathAware[^>]*>true<' '<activeCodePage[^>]*>UTF-8<'; do
    grep -aq "$setting" "$exe" || { echo "test.sh: $exe has no manifest with $setting"; exit 1; }
  done
done
# Static: nothing but Windows' own DLLs.
for exe in build/windows/bin/*.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  if grep -viqE '^(kernel32|msvcrt|shell32|user32|advapi32|ws2_32)\.dll$' <<<"$dlls"; then
    echo "test.sh: $exe needs a DLL that Windows does not have"; exit 1
  fi
done
if command -v wine >/dev/null && command -v wineserver >/dev/null; then
  tests/windows/wine_check.sh build/default/bin build/windows/bin
else
  echo "test.sh: no Wine; the Windows build's tests are not run"
fi
