#!/bin/bash
# Installs what is missing, builds, packs a small sample folder into a
# self-extractor and runs it under Wine in auto mode, then compares what it
# unzipped with the original.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${EXTRACTOR_BUILD:-$top/build}
"$top/scripts/setup-debian.sh"
EXTRACTOR_BUILD=$build "$top/scripts/build.sh"

demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo/sample/docs" "$demo/out"
cp "$top/README.md" "$demo/sample/README.md"
printf 'Hello from the self-extractor.\n' >"$demo/sample/hello.txt"
seq 1 20000 >"$demo/sample/docs/numbers.txt"
head -c 100000 /dev/urandom >"$demo/sample/docs/random.bin"
(cd "$demo/sample" && zip -qr "$demo/sample.zip" .)

"$build/tools/imagebuilder/imagebuilder" --stub "$build/win/stub.exe" --zip "$demo/sample.zip" \
  --out "$demo/demo.exe" --info "Demo self-extractor built $(date -u +%F)" >/dev/null
echo "self-extractor: $demo/demo.exe ($(stat -c %s "$demo/demo.exe") bytes)"

export WINEPREFIX=$build/wpfx WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
# The session gives Wine a virtual display and one server (and runs 32-bit
# programs through qemu where the kernel cannot).
"$top/tests/wine/session.sh" sh -c 'wine "$1" -auto "$(winepath -w "$2")"' \
  demo "$demo/demo.exe" "$demo/out"

if diff -r "$demo/sample" "$demo/out" >/dev/null; then
  echo "demo: $(find "$demo/out" -type f | wc -l) files unzipped into $demo/out, identical to the sample"
else
  echo "demo: the unzipped files differ from the sample" >&2
  exit 1
fi
