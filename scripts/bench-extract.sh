#!/bin/bash
# Whole-extraction benchmark (not a test).  The stub in auto mode against
# Info-ZIP UnZip 6.0 built for Win32 by the same MinGW cross compiler from
# Debian's own source package, both under the same Wine (and, where the
# kernel cannot run 32-bit code, the same qemu-i386) on the same archives in
# the same run:
#   many small files  about 100 MB of real files from this machine
#   one large file    50 MB of the same files end to end
# Prints the stub's sections, the best of BENCH_RUNS times of each program
# on each archive and their ratio, and the Win32 calls that each program
# makes per entry and per MB of output, counted with WINEDEBUG=+relay on
# small archives.
#
# Everything is cached in $build/bench-extract: the peer (its source comes
# through apt-get with a private source list, so the machine's own apt
# configuration stays as it is), the archives and a Wine prefix of its own,
# so that a test run in the build's test prefix is never disturbed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${EXTRACTOR_BUILD:-$top/build}
runs=${BENCH_RUNS:-3}
bench=$build/bench-extract
mkdir -p "$bench"
builder=$build/tools/imagebuilder/imagebuilder
stub=$build/win/stub.exe

echo "stub: $stub"
python3 - "$stub" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
nt = struct.unpack_from('<I', data, 60)[0]
count, = struct.unpack_from('<H', data, nt + 6)
optional, = struct.unpack_from('<H', data, nt + 20)
headers, = struct.unpack_from('<I', data, nt + 24 + 60)
print('  %d bytes: headers %d' % (len(data), headers))
for i in range(count):
    name, size, _, raw = struct.unpack_from('<8sIII', data, nt + 24 + optional + 40 * i)
    print('  %-8s %6d bytes, %6d in the file' % (name.rstrip(b'\0').decode(), size, raw))
EOF

# ---- the peer: UnZip 6.0 for Win32 --------------------------------------------
peer=$bench/peer/unzip.exe
if [ ! -x "$peer" ]; then
  echo "building the peer (Info-ZIP UnZip 6.0 for Win32) from Debian's source package"
  command -v dpkg-source >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dpkg-dev >/dev/null
  apt=$bench/apt
  rm -rf "$apt" "$bench/peer"
  mkdir -p "$apt/lists/partial" "$bench/peer"
  # deb-src for the machine's own mirror and release
  mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$mirror" ] || mirror=$(awk '/^deb / {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "deb-src $mirror $release main" >"$apt/sources.list"
  aptopts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
           -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
  apt-get "${aptopts[@]}" update -qq
  (cd "$bench/peer" && apt-get "${aptopts[@]}" source -qq unzip >"$bench/peer/source.log" 2>&1) ||
    { tail -20 "$bench/peer/source.log" >&2; exit 1; }
  src=$(find "$bench/peer" -maxdepth 1 -type d -name 'unzip-*' | head -1)
  # MinGW's winnt.h has a field CR, which unzip defines as a macro before it
  # includes windows.h: windows.h goes first, in the C files only (the CRC
  # code in assembler goes through the preprocessor too, with AS_WARN_OPT).
  make -C "$src" -f win32/Makefile.gcc -j4 CC=i686-w64-mingw32-gcc AR=i686-w64-mingw32-ar \
       RC=i686-w64-mingw32-windres CC_WARN_OPT="-Wall -include windows.h" AS_WARN_OPT=-Wall \
       unzip.exe >"$bench/peer/build.log" 2>&1 || { tail -20 "$bench/peer/build.log" >&2; exit 1; }
  cp "$src/unzip.exe" "$peer"
fi

# ---- the archives -----------------------------------------------------------------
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
# One file of 50 MB: the same files end to end.
if [ ! -f "$bench/large.zip" ]; then
  rm -rf "$bench/large"
  mkdir -p "$bench/large"
  set +o pipefail
  (cd "$bench/corpus" && find . -type f -print0 | sort -z | xargs -0 cat) 2>/dev/null |
    head -c $((50 * 1024 * 1024)) >"$bench/large/large.bin"
  set -o pipefail
  (cd "$bench/large" && zip -q -9 "$bench/large.zip" large.bin)
fi
# Small archives for counting calls: one small file; 101 small files; one
# file of 4 MB.  The differences give the calls per entry and per MB.
if [ ! -f "$bench/count-bytes.zip" ]; then
  rm -rf "$bench/count" && mkdir -p "$bench/count/one" "$bench/count/entries" "$bench/count/bytes"
  sample=$bench/large/large.bin
  set +o pipefail   # head stops reading once it has enough
  head -c 1024 "$sample" >"$bench/count/one/file0000"
  for i in $(seq 0 100); do
    tail -c +$((i * 1024 + 1)) "$sample" | head -c 1024 >"$bench/count/entries/file$(printf %04d "$i")"
  done
  head -c $((4 * 1024 * 1024)) "$sample" >"$bench/count/bytes/file0000"
  set -o pipefail
  for name in one entries bytes; do
    (cd "$bench/count/$name" && zip -q -9 "$bench/count-$name.zip" ./*)
  done
fi
archives=(corpus large count-one count-entries count-bytes)
for name in "${archives[@]}"; do
  "$builder" --stub "$stub" --zip "$bench/$name.zip" --out "$bench/$name.exe" >/dev/null
done
for name in corpus large; do
  echo "$name: $(unzip -Z1 "$bench/$name.zip" | wc -l) entries," \
       "$(unzip -Zt "$bench/$name.zip" | awk '{print $3}') bytes unzipped, $(stat -c %s "$bench/$name.zip") bytes zipped"
done

# ---- runs under Wine ----------------------------------------------------------------
rm -f "$bench"/*.times "$bench"/*.relay "$bench/wine.log"
export WINEPREFIX=$bench/wpfx WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
"$top/tests/wine/session.sh" bash -c '
  set -euo pipefail
  bench=$1 runs=$2 peer=$3
  now() { date +%s.%N; }
  # Windows paths, found before any run: winepath is a Wine process too.
  declare -A path
  for name in corpus large count-one count-entries count-bytes; do
    path[$name]=$(winepath -w "$bench/$name.zip")
  done
  path[out-peer]=$(winepath -w "$bench/out-peer")
  path[out-stub]=$(winepath -w "$bench/out-stub")
  stub_run() { wine "$bench/$1.exe" -auto "${path[out-stub]}"; }
  peer_run() { wine "$peer" -qo "${path[$1]}" -d "${path[out-peer]}" >/dev/null; }
  # Best of $runs for each, the two programs taking turns.
  for name in corpus large; do
    for i in $(seq "$runs"); do
      for program in peer stub; do
        out=$bench/out-$program
        rm -rf "$out"; mkdir -p "$out"
        start=$(now); ${program}_run "$name" 2>>"$bench/wine.log"; end=$(now)
        echo "$end - $start" | bc >>"$bench/$name.$program.times"
      done
      diff -r "$bench/out-peer" "$bench/out-stub" >/dev/null ||
        { echo "$name: the two programs unzipped different files" >&2; exit 1; }
    done
  done
  # Calls from the two programs into the system, and only those: an exclude
  # list (the prefix has one by default) would overrule the include list.
  wine reg add "HKCU\\Software\\Wine\\Debug" /v RelayFromInclude /t REG_SZ \
       /d "count-one.exe;count-entries.exe;count-bytes.exe;unzip.exe" /f >/dev/null 2>&1
  wine reg delete "HKCU\\Software\\Wine\\Debug" /v RelayFromExclude /f >/dev/null 2>&1 || true
  for name in count-one count-entries count-bytes; do
    for program in stub peer; do
      out=$bench/out-$program
      rm -rf "$out"; mkdir -p "$out"
      WINEDEBUG=+pid,+relay ${program}_run "$name" 2>"$bench/$name.$program.relay" || true
    done
  done
' bench "$bench" "$runs" "$peer"

# ---- results -----------------------------------------------------------------------
best() { sort -n "$1" | head -1; }
echo
printf '%-18s %12s %12s %8s   (best of %d, seconds)\n' archive unzip.exe stub ratio "$runs"
for name in corpus large; do
  peer_time=$(best "$bench/$name.peer.times"); stub_time=$(best "$bench/$name.stub.times")
  label=$([ $name = corpus ] && echo "many small files" || echo "one large file")
  printf '%-18s %12.2f %12.2f %7.2fx\n' "$label" "$peer_time" "$stub_time" \
         "$(echo "scale=4; $stub_time / $peer_time" | bc)"
done
rm -f "$bench"/{corpus,large}.{peer,stub}.times

echo
python3 - "$bench" "$peer" <<'EOF'
# Calls per entry: (101 entries - 1 entry) / 100; per MB of output: (4 MB - 1 KB) / 4.
# Only calls made by the program itself count: from its own process (the
# first in the log; programs that Wine starts on the side come later) and
# from its own code (by their return address), not the calls that the
# system's libraries make on its behalf.
import collections, re, struct, sys
bench, peer = sys.argv[1:3]
call = re.compile(r'^([0-9a-f]+):[0-9a-f]+:Call (\S+?)\.(\S+?)\(.*\) ret=([0-9a-f]+)')
def code_ranges(path):
    data = open(path, 'rb').read(4096)
    nt = struct.unpack_from('<I', data, 60)[0]
    count, = struct.unpack_from('<H', data, nt + 6)
    optional, = struct.unpack_from('<H', data, nt + 20)
    base, = struct.unpack_from('<I', data, nt + 24 + 28)
    ranges = []
    for i in range(count):
        size, address = struct.unpack_from('<II', data, nt + 24 + optional + 40 * i + 8)
        flags, = struct.unpack_from('<I', data, nt + 24 + optional + 40 * i + 36)
        if flags & 0x20000000:   # IMAGE_SCN_MEM_EXECUTE
            ranges.append((base + address, base + address + size))
    return ranges
def count(name, program):
    ranges = code_ranges(peer if program == 'peer' else '%s/%s.exe' % (bench, name))
    counts = collections.Counter()
    process = None
    with open('%s/%s.%s.relay' % (bench, name, program), errors='replace') as log:
        for line in log:
            m = call.match(line)
            if not m:
                continue
            process = process or m.group(1)
            at = int(m.group(4), 16)
            if m.group(1) == process and any(low <= at < high for low, high in ranges):
                counts['%s.%s' % (m.group(2).lower(), m.group(3))] += 1
    return counts
for program, title in (('stub', 'stub'), ('peer', 'unzip.exe')):
    one, entries, bytes_ = (count(n, program) for n in ('count-one', 'count-entries', 'count-bytes'))
    if not sum(one.values()):
        print('%s: no calls logged (is WINEDEBUG=+relay available?)' % title)
        continue
    per_entry = {api: (entries[api] - one[api]) / 100 for api in set(entries) | set(one)}
    per_mb = {api: (bytes_[api] - one[api]) / 4 for api in set(bytes_) | set(one)}
    print('%s: %d calls in all for one entry of 1 KB; %.1f more per entry, %.1f more per MB' %
          (title, sum(one.values()), sum(per_entry.values()), sum(per_mb.values())))
    apis = sorted(set(per_entry) | set(per_mb),
                  key=lambda api: (-(abs(per_mb.get(api, 0)) + abs(per_entry.get(api, 0))), api))
    print('  %-34s %10s %10s' % ('call', 'per entry', 'per MB'))
    for api in apis:
        e, m = per_entry.get(api, 0), per_mb.get(api, 0)
        if abs(e) >= 0.05 or abs(m) >= 0.05:
            print('  %-34s %10.1f %10.1f' % (api, e, m))
    print()
EOF
