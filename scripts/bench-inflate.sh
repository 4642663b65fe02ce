#!/bin/bash
# Builds the decoder benchmark natively (x86-64, and 32-bit x86 when the
# multilib compilers are installed: apt-get install gcc-multilib g++-multilib)
# and prints the speed of our decoder and of zlib's inflate on the same
# corpus in the same run.  Arguments go to the benchmark: folders to take
# real files from (default /usr/lib /usr/share) and --mb=N, the megabytes of
# real files to take (default 60).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$top/build-bench}
mkdir -p "$build"
sources=("$top/bench/inflate_bench.cpp" "$top/inflate/inflate.cpp" "$top/startup/memory.cpp")
flags=(-std=c++17 -O2 -DNDEBUG -D_FILE_OFFSET_BITS=64 -I"$top")

g++ "${flags[@]}" "${sources[@]}" -lz -o "$build/inflate_bench64"
echo "== x86-64"
"$build/inflate_bench64" "$@"

# The 32-bit zlib runtime (zlib1g:i386) is linked by path: its -dev package
# is not needed.
zlib32=/usr/lib/i386-linux-gnu/libz.so.1
if g++ -m32 "${flags[@]}" -march=i686 "${sources[@]}" "$zlib32" -o "$build/inflate_bench32" 2>/dev/null; then
    echo "== x86 (32-bit)"
    "$build/inflate_bench32" "$@"
else
    echo "== x86 (32-bit): skipped (needs gcc-multilib g++-multilib and zlib1g:i386)"
fi
