#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch folder and runs the
# unpacked programs: the exporter on the example log, the window offscreen
# through a start-up and quit, finding its converter in the helper folder.
# With no argument the package is made from the default build (installed
# under /usr as well, stripped by CPack), so the test run builds once; with
# "package" it is made from a Release build of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
rm -f "build/$preset"/*.deb
(cd "build/$preset" && cpack -G DEB >/dev/null)
deb=$(ls "build/$preset"/velkar-decoder_*.deb)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch"
fail() { echo "check-package: $*" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqcustomplot libqt6widgets6 libimagequant0 libc6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
for f in usr/bin/velkar-decoder usr/bin/velkar-export usr/libexec/velkar-decoder/nconvert \
         usr/share/applications/velkar-decoder.desktop usr/share/mime/packages/velkar-decoder.xml \
         usr/share/icons/hicolor/scalable/apps/velkar-decoder.svg \
         usr/share/icons/hicolor/48x48/apps/velkar-decoder.png usr/share/man/man1/velkar-export.1.gz \
         usr/bin/velkar-server usr/lib/systemd/system/velkar-server.service usr/share/man/man1/velkar-server.1.gz; do
  [ -e "$scratch/$f" ] || fail "$f missing from the package"
done
[ ! -e "$scratch/usr/bin/nconvert" ] || fail "nconvert must not be in bin/"

"$scratch/usr/bin/velkar-export" examples/sample_pass.kss | grep -qx "records stored: 120" \
  || fail "the unpacked velkar-export did not read the example"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$scratch/usr/bin/velkar-server" --listen "127.0.0.1:$port" --db "$scratch/db/archive.sqlite" 2>"$scratch/server.log" &
server=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/healthz" >/dev/null && break; sleep 0.1; done
curl -sf "http://127.0.0.1:$port/healthz" | grep -qx ok || fail "the unpacked velkar-server did not answer"
kill -TERM "$server"; wait "$server" || fail "the unpacked velkar-server did not stop cleanly"

export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$scratch/config"
where=$("$scratch/usr/bin/velkar-decoder" --where 2>/dev/null)
grep -qx "converter: $scratch/usr/libexec/velkar-decoder/nconvert" <<<"$where" \
  || fail "the unpacked velkar-decoder did not find its converter: $where"
"$scratch/usr/bin/velkar-decoder" --grab "$scratch/window.png" examples/sample_pass.kss 2>/dev/null \
  || fail "the unpacked velkar-decoder did not start and quit"
[ -s "$scratch/window.png" ] || fail "no picture of the unpacked window"

echo "check-package: $(basename "$deb") builds, unpacks and runs; Depends: $depends"
