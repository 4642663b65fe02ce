#!/bin/bash
# Builds the decoder's libFuzzer target with clang (address and undefined
# behaviour sanitizers) and runs it for the given number of seconds (60 by
# default) from the committed seed corpus.  Exits non-zero on a finding; the
# input that caused it is left in the build folder as crash-*/leak-*/timeout-*.
# Needs clang and libclang-rt-14-dev (the fuzzer and sanitizer runtimes) and
# zlib1g-dev.
set -euo pipefail
seconds=${1:-60}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$top/build-fuzz}
mkdir -p "$build/corpus"

clang++ -std=c++17 -g -O2 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$top" -I"$top/tests/fuzz" \
    "$top/tests/fuzz/inflate_fuzz.cpp" "$top/tests/fuzz/fuzz_fakes.cpp" \
    "$top/inflate/inflate.cpp" "$top/startup/memory.cpp" \
    -lz -o "$build/inflate_fuzz"

# New inputs go to the scratch corpus in the build folder, never into the
# committed seeds.
cd "$build"
./inflate_fuzz -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/" \
    "$build/corpus" "$top/tests/fuzz/corpus"
