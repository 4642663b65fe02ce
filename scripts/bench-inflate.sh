#!/bin/bash
# Decoder benchmark, not a test: our decoder against zlib's inflate and
# libdeflate on the same deflated corpus of real binaries and text, built as
# x86-64 code (-O2) and run natively, and built as 32-bit x86 code with the
# stub's -Os -march=i686 (the peers from Debian's i386 packages) and run, all
# three, under the same qemu-i386.  Prints speeds with their ratios, and
# instructions per output byte, counted from qemu's log of the translation
# blocks executed (a deterministic figure) on a smaller sample of the same
# corpus, and for the 32-bit build the instructions that qemu itself runs
# per output byte (valgrind), which follow its processor time far better:
# under qemu-i386 guest instructions differ widely in cost.
# Under qemu a decoder's speed also depends on where its loop lies in the
# binary: qemu links its translation blocks directly only within a 4 KiB
# page, so a hot loop that crosses a page boundary runs markedly slower (zlib's
# inflate_fast has measured 1.75x the host instructions per byte when its loop
# straddled one), and a change in any code of this build can move the peers.
# In the 32-bit build each decoder's main loop therefore starts a page of
# its own.
# Options: --mb=N megabytes of files to time (default 60); --count-mb=N the
# sample for the instruction counts (default 4).
# Needs g++-multilib, zlib1g-dev:i386, libdeflate-dev, libdeflate-dev:i386
# and qemu-user; valgrind for the host instruction counts.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$top/build-bench}
mkdir -p "$build"
mb=60
count_mb=4
for arg; do
  case $arg in
    --mb=*) mb=${arg#--mb=} ;;
    --count-mb=*) count_mb=${arg#--count-mb=} ;;
  esac
done

sources=("$top/bench/inflate_bench.cpp" "$top/inflate/inflate.cpp" "$top/startup/memory.cpp")
flags=(-std=c++17 -DNDEBUG -D_FILE_OFFSET_BITS=64 -I"$top" -static)
g++ -O2 "${flags[@]}" "${sources[@]}" -ldeflate -lz -o "$build/inflate_bench64"
# The 32-bit decoder with the stub's code generation: MinGW makes no
# position-independent code, and the stub has no stack protector, no frame
# pointer and 4-byte stack alignment (without -fomit-frame-pointer the fast
# section, which has optimize attributes of its own, kept %ebp as a frame
# pointer and spilled its bit buffer to the stack).
i386=$build/i386
mkdir -p "$i386"
g++ -m32 -Os -march=i686 -fomit-frame-pointer -mpreferred-stack-boundary=2 -fno-pie \
    -fno-stack-protector -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables \
    -fno-tree-loop-distribute-patterns -ffunction-sections -std=c++17 -DNDEBUG -I"$top" \
    -c "$top/inflate/inflate.cpp" -o "$i386/inflate.o"
# Each decoder's main loop starts a page of its own (see above): ours, as in
# the stub (cmake/stub.ld), zlib's inflate_fast and libdeflate's hot
# section (its BMI2 form, which it picks under qemu).
(cd "$i386" && ar x /usr/lib/i386-linux-gnu/libz.a inffast.o &&
   ar x /usr/lib/i386-linux-gnu/libdeflate.a deflate_decompress.o)
fast=$(objdump -h "$i386/inflate.o" | awk '$2 ~ /^\.text\._ZL17DecodeFastSection/ { print $2 }')
objcopy --set-section-alignment "$fast=4096" "$i386/inflate.o"
objcopy --set-section-alignment .text=4096 "$i386/inffast.o"
objcopy --set-section-alignment .text.hot=4096 "$i386/deflate_decompress.o"
g++ -m32 -Oz -march=i686 -fomit-frame-pointer -mpreferred-stack-boundary=2 -fno-pie \
    -fno-stack-protector -fno-tree-loop-distribute-patterns -std=c++17 -DNDEBUG -I"$top" \
    -c "$top/startup/memory.cpp" -o "$i386/memory.o"
g++ -m32 -O2 -fno-pie -no-pie "${flags[@]}" "$top/bench/inflate_bench.cpp" "$i386/memory.o" \
    "$i386/inflate.o" "$i386/inffast.o" "$i386/deflate_decompress.o" \
    /usr/lib/i386-linux-gnu/libdeflate.a /usr/lib/i386-linux-gnu/libz.a -o "$build/inflate_bench32"
symbols=$(nm "$build/inflate_bench32")
for loop in _ZL17DecodeFastSection inflate_fast deflate_decompress_bmi2; do
  address=$(awk -v name="$loop" 'index($3, name) == 1 && $3 !~ /\.cold$/ { print $1 }' <<<"$symbols")
  case $address in
    *000) ;;
    *) echo "$loop does not start a page in the 32-bit build" >&2; exit 1 ;;
  esac
done

"$build/inflate_bench64" --mb="$mb" --save="$build/corpus" --only=none 2>/dev/null
"$build/inflate_bench64" --mb="$count_mb" --save="$build/sample" --only=none 2>/dev/null

echo "== x86-64, native"
"$build/inflate_bench64" --load="$build/corpus"
echo "== x86 (32-bit, the stub's flags), everything under qemu-i386"
qemu-i386 "$build/inflate_bench32" --load="$build/corpus" --rounds=4

# Instructions executed: qemu logs each translation block when it is made
# (in_asm: its instructions) and each time it runs (exec, with chaining off
# so that every run is logged); the sum over the runs, less that of a run
# that decodes nothing.
count() {   # qemu binary decoder
  "$1" -d in_asm,exec,nochain -D /dev/fd/3 "$2" --load="$build/sample" --only="$3" \
      3>&1 >/dev/null 2>/dev/null |
    awk '/^IN:/ { block = 1; pc = ""; n = 0; next }
         block && /^0x[0-9a-f]+:/ { if (pc == "") { pc = substr($1, 3, length($1) - 3); sub(/^0+/, "", pc) } n++; next }
         block && /^$/ { if (pc != "") size[pc] = n; block = 0; next }
         /^Trace/ { split($0, f, "/"); key = f[2]; sub(/^0+/, "", key); total += size[key] }
         END { printf "%.0f\n", total }'
}
bytes=$("$build/inflate_bench64" --load="$build/sample" --only=none 2>&1 >/dev/null)
echo "== instructions per output byte, on a sample of $((bytes / 1000000)) MB"
for arch in x86_64:64 i386:32; do
  qemu=qemu-${arch%%:*}
  binary=$build/inflate_bench${arch##*:}
  base=$(count "$qemu" "$binary" none)
  zlib=$(count "$qemu" "$binary" zlib)
  libdeflate=$(count "$qemu" "$binary" libdeflate)
  ours=$(count "$qemu" "$binary" ours)
  awk -v a="${arch%%:*}" -v b="$bytes" -v base="$base" -v z="$zlib" -v l="$libdeflate" -v o="$ours" 'BEGIN {
    z = (z - base) / b; l = (l - base) / b; o = (o - base) / b
    printf "%-7s zlib %.2f  libdeflate %.2f  ours %.2f  (%.2fx zlib, %.2fx libdeflate)\n", a, z, l, o, o / z, o / l }'
done

# qemu's own (host) instructions per output byte for the 32-bit build,
# counted by valgrind on the same sample: what the emulated decoders cost,
# deterministic where processor times on a shared machine are not.  Each
# count includes translating the code once.  Only where valgrind is found.
if command -v valgrind >/dev/null; then
  hostcount() {   # decoder
    valgrind --tool=callgrind --smc-check=all --callgrind-out-file=/dev/null \
        qemu-i386 "$build/inflate_bench32" --load="$build/sample" --only="$1" 2>&1 >/dev/null |
      awk '/Collected/ { print $4 }'
  }
  base=$(hostcount none)
  zlib=$(hostcount zlib)
  libdeflate=$(hostcount libdeflate)
  ours=$(hostcount ours)
  awk -v b="$bytes" -v base="$base" -v z="$zlib" -v l="$libdeflate" -v o="$ours" 'BEGIN {
    z = (z - base) / b; l = (l - base) / b; o = (o - base) / b
    printf "qemu-i386, host instructions: zlib %.1f  libdeflate %.1f  ours %.1f  (%.2fx zlib, %.2fx libdeflate)\n", z, l, o, o / z, o / l }'
fi
