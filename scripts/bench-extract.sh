#!/bin/bash
# Whole-extraction benchmark (not a test): the stub under Wine in auto mode
# against Info-ZIP unzip run natively, on the same archive of about 100 MB of
# real files from this machine, in the same run.  Prints both times and
# their ratio.  Under an emulated 32-bit CPU (see tests/wine/session.sh) the
# stub's figure includes the emulation.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${EXTRACTOR_BUILD:-$top/build}
runs=${BENCH_RUNS:-3}
bench=$build/bench-extract
mkdir -p "$bench"

# Mixed real files, about 100 MB: libraries, documentation, scripts, icons.
if [ ! -f "$bench/corpus.zip" ]; then
  rm -rf "$bench/corpus"
  mkdir -p "$bench/corpus"
  set +o pipefail   # awk stops reading once it has enough
  find /usr/lib/x86_64-linux-gnu /usr/share/doc /usr/share/perl /usr/share/icons /usr/lib/python3 \
       -type f -size -20M -printf '%s %p\n' 2>/dev/null | sort -k2 |
    awk -v limit=$((100 * 1024 * 1024)) '{ total += $1; if (total > limit) exit; print $2 }' |
    while read -r file; do cp --parents "$file" "$bench/corpus/" 2>/dev/null || true; done
  set -o pipefail
  (cd "$bench/corpus" && zip -qr -9 "$bench/corpus.zip" .)
fi
"$build/tools/imagebuilder/imagebuilder" --stub "$build/win/stub.exe" --zip "$bench/corpus.zip" \
  --out "$bench/corpus.exe" >/dev/null
size=$(unzip -Zt "$bench/corpus.zip" | awk '{print $3}')
echo "corpus: $(unzip -Z1 "$bench/corpus.zip" | wc -l) entries, $size bytes uncompressed," \
     "$(stat -c %s "$bench/corpus.zip") bytes zipped"

export WINEPREFIX=$build/wpfx WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
"$top/tests/wine/session.sh" bash -c '
  bench=$1 runs=$2
  best() { sort -n | head -1; }
  for i in $(seq "$runs"); do
    rm -rf "$bench/out-unzip"; start=$(date +%s.%N)
    unzip -qo "$bench/corpus.zip" -d "$bench/out-unzip"
    echo "$(date +%s.%N) - $start" | bc
  done | best > "$bench/unzip.time"
  out=$(winepath -w "$bench/out-stub")
  for i in $(seq "$runs"); do
    rm -rf "$bench/out-stub"; start=$(date +%s.%N)
    wine "$bench/corpus.exe" -auto "$out"
    echo "$(date +%s.%N) - $start" | bc
  done | best > "$bench/stub.time"
  diff -r "$bench/out-unzip" "$bench/out-stub" >/dev/null || { echo "outputs differ" >&2; exit 1; }
' bench "$bench" "$runs"
unzip_time=$(cat "$bench/unzip.time")
stub_time=$(cat "$bench/stub.time")
echo "unzip (native): ${unzip_time}s   stub (Wine): ${stub_time}s   best of $runs"
echo "ratio stub/unzip: $(echo "scale=2; $stub_time / $unzip_time" | bc)x"
