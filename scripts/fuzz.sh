#!/bin/bash
# Builds the decoder's libFuzzer target with clang (address and undefined
# behaviour sanitizers) and runs it for the given number of seconds (60 by
# default) from the committed seed corpus; then the same for the extraction
# engine's target (tests/fuzz/extract_fuzz.cpp).  Exits non-zero on a finding; the
# input that caused it is left in the build folder as crash-*/leak-*/timeout-*.
# Needs clang and libclang-rt-14-dev (the fuzzer and sanitizer runtimes) and
# zlib1g-dev.  Further arguments go to libFuzzer (-jobs=2, -runs=N ...).
# FUZZ_WORD=4 builds the target natively with the decoder's fast section in
# the form it takes in 32-bit code; FUZZ_WORD=32 builds it as 32-bit x86 code
# (needs zlib1g-dev:i386) and runs it through qemu-i386, much more slowly.
set -euo pipefail
seconds=${1:-60}
shift || true
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$top/build-fuzz}
mkdir -p "$build/corpus"
# An input that runs longer than 10 s is a finding (a hang); a slow machine
# widens that with EXTRACTOR_TIMEOUT_SCALE, as it does the tests' limits.
scale=${EXTRACTOR_TIMEOUT_SCALE:-1}
if ! [[ $scale =~ ^[0-9]+(\.[0-9]*)?$ ]] || ! awk -v s="$scale" 'BEGIN { exit !(s > 0) }'; then
  echo "EXTRACTOR_TIMEOUT_SCALE must be a positive number such as 3 or 2.5, not '$scale'" >&2
  exit 2
fi
input_limit=$(awk -v s="$scale" 'BEGIN { t = 10 * s; printf "%d", (t == int(t)) ? t : int(t) + 1 }')
word=(-lz)
run=()
seeds=("$top/tests/fuzz/corpus")
if [ "${FUZZ_WORD:-}" = 4 ]; then
  word=(-DINFLATE_FAST_WORD=4 -lz)
elif [ "${FUZZ_WORD:-}" = 32 ]; then
  word=(-m32 /usr/lib/i386-linux-gnu/libz.a)
  run=(qemu-i386)
  # A 32-bit libFuzzer cannot list folders whose files have 64-bit inode
  # numbers: the seeds go in by name.
  seeds=("-seed_inputs=$(ls -d "$top"/tests/fuzz/corpus/* | paste -sd, -)")
fi

clang++ -std=c++17 -g -O2 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$top" -I"$top/tests/fuzz" \
    "$top/tests/fuzz/inflate_fuzz.cpp" "$top/tests/fuzz/fuzz_fakes.cpp" \
    "$top/inflate/inflate.cpp" "$top/startup/memory.cpp" \
    "${word[@]}" -o "$build/inflate_fuzz"

# New inputs go to the scratch corpus in the build folder, never into the
# committed seeds.
cd "$build"
# Inputs up to 64 KiB: long enough to wrap the window many times.
"${run[@]}" ./inflate_fuzz -max_total_time="$seconds" -max_len=65536 -timeout="$input_limit" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/" "$@" \
    "$build/corpus" "${seeds[@]}"

# The extraction engine over the in-memory stand-in of its system calls; it
# needs the message table that the main build generates.
generated=${EXTRACTOR_BUILD:-$top/build}/generated
[ -f "$generated/resources_gen.cpp" ] && [ -f "$generated/code_pages_gen.cpp" ] ||
  "$top/scripts/build.sh" >/dev/null
mkdir -p "$build/extract_corpus"
extract_seeds=("$top/tests/fuzz/extract_corpus")
if [ "${FUZZ_WORD:-}" = 32 ]; then
  extract_seeds=("-seed_inputs=$(ls -d "$top"/tests/fuzz/extract_corpus/* | paste -sd, -)")
fi
clang++ -std=c++17 -g -O2 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$top" -I"$top/tests/engine" \
    "$top/tests/fuzz/extract_fuzz.cpp" "$top/tests/engine/standin.cpp" "$top/tests/engine/windows_paths.cpp" \
    "$generated/code_pages_gen.cpp" \
    "$top"/unzip/{walk,extract,paths,folders,files,cipher,span,times,state,signatures}.cpp \
    "$top/inflate/inflate.cpp" "$top"/startup/{memory,crc32,msgtable,state,settings}.cpp "$generated/resources_gen.cpp" \
    "${word[@]}" -o "$build/extract_fuzz"
"${run[@]}" ./extract_fuzz -max_total_time="$seconds" -max_len=8192 -timeout="$input_limit" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/" "$@" \
    "$build/extract_corpus" "${extract_seeds[@]}"
