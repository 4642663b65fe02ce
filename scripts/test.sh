#!/bin/bash
# Installs what is missing, builds, and runs every test: the native unit
# tests, the end-to-end tests under Wine (inside Xvfb, with one persistent
# wineserver), and a short fuzzing run of the decoder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${EXTRACTOR_BUILD:-$top/build}
"$top/scripts/setup-debian.sh"
EXTRACTOR_BUILD=$build "$top/scripts/build.sh"

export WINEPREFIX=$build/wpfx WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
"$top/tests/wine/session.sh" ctest --test-dir "$build" --output-on-failure -j"${EXTRACTOR_JOBS:-4}"

if [ -x "$top/scripts/fuzz.sh" ]; then
  "$top/scripts/fuzz.sh" "${EXTRACTOR_FUZZ_SECONDS:-60}"
fi
