#!/bin/bash
# Configures and builds everything into build/: the host tools and unit
# tests, and (through the cross compiler) the stub and the Win32 test tools.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${EXTRACTOR_BUILD:-$top/build}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "stub: $build/win/stub.exe ($(stat -c %s "$build/win/stub.exe") bytes)"
