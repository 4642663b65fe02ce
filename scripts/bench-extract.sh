#!/bin/bash
# Whole-extraction benchmark (not a test).  The stub in auto mode against
# Info-ZIP UnZip 6.0 built for Win32 by the same MinGW cross compiler from
# Debian's own source package, both under the same Wine (and, where the
# kernel cannot run 32-bit code, the same qemu-i386) on the same archives in
# the same run:
#   many small files  about 100 MB of real files from this machine
#   one large file    50 MB of the same files end to end
# Prints the stub's sections; for each archive the median time of each
# program with its range over BENCH_RUNS runs (6 by default) and the ratio
# of the medians; the Win32 calls that each program makes per entry, per
# file in folders and per MB of output, counted with WINEDEBUG=+relay on
# small archives; and the time that each spends in the calls that test for
# a file or folder, on the many small files, replayed alone.
#
# Calls are counted at the same layer for both programs: every call into
# the system's DLLs made by the program's own code, or by its C runtime
# (msvcrt.dll, which the peer uses and the stub has none of) on the
# program's behalf; not the calls that the system's DLLs make inside.  Calls
# into the C runtime itself are shown apart.  docs/extraction-benchmark.md
# has the figures of a run and what they show.
#
# A stub run straight after a peer run was measured 1.4 s slower on the many
# small files than one after a stub run, so no program always goes second:
# each first runs once untimed, every timed run starts from empty output
# folders with the last run's writes flushed, and the two take turns that
# alternate which goes first; the medians after either are printed too.
#
# Everything is cached in $build/bench-extract: the peer (its source comes
# through apt-get with a private source list, so the machine's own apt
# configuration stays as it is), the archives and a Wine prefix of its own,
# so that a test run in the build's test prefix is never disturbed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${EXTRACTOR_BUILD:-$top/build}
runs=${BENCH_RUNS:-6}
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
# Small archives for counting calls: one small file; 101 small files at the
# archive's root; the same 101 files at the paths of the corpus's first 101
# files, with their folder entries, as zip makes them; one file of 4 MB.  The
# differences give the calls per entry and per MB.
if [ ! -f "$bench/count-tree.zip" ]; then
  rm -rf "$bench/count" "$bench"/count-*.zip
  mkdir -p "$bench/count/one" "$bench/count/entries" "$bench/count/tree" "$bench/count/bytes"
  sample=$bench/large/large.bin
  set +o pipefail   # head stops reading once it has enough
  head -c 1024 "$sample" >"$bench/count/one/file0000"
  for i in $(seq 0 100); do
    tail -c +$((i * 1024 + 1)) "$sample" | head -c 1024 >"$bench/count/entries/file$(printf %04d "$i")"
  done
  i=0
  unzip -Z1 "$bench/corpus.zip" | grep -v '/$' | head -101 | while read -r name; do
    mkdir -p "$bench/count/tree/$(dirname "$name")"
    cp "$bench/count/entries/file$(printf %04d "$i")" "$bench/count/tree/$name"
    i=$((i + 1))
  done
  head -c $((4 * 1024 * 1024)) "$sample" >"$bench/count/bytes/file0000"
  set -o pipefail
  for name in one entries bytes; do
    (cd "$bench/count/$name" && zip -q -9 "$bench/count-$name.zip" ./*)
  done
  (cd "$bench/count/tree" && zip -qr -9 "$bench/count-tree.zip" .)
fi
archives=(corpus large count-one count-entries count-tree count-bytes)
for name in "${archives[@]}"; do
  "$builder" --stub "$stub" --zip "$bench/$name.zip" --out "$bench/$name.exe" >/dev/null
done
unzip -Z1 "$bench/corpus.zip" >"$bench/probes.entries"
for name in corpus large; do
  echo "$name: $(unzip -Z1 "$bench/$name.zip" | wc -l) entries," \
       "$(unzip -Zt "$bench/$name.zip" | awk '{print $3}') bytes unzipped, $(stat -c %s "$bench/$name.zip") bytes zipped"
done

# ---- runs under Wine ----------------------------------------------------------------
# The calls with which either program tests whether a file or folder exists
# while it makes the output paths: the stub's FindFirstFileA and FindClose;
# the peer's C runtime's GetFileAttributesExA (its stat) and the peer's own
# GetFileAttributesA and CreateFileA (it opens every folder of an entry's
# path to read).  Their order on the many small files is taken from a trace, and
# replayed alone and timed by bench/probe_replay.c, on the unzipped trees.
probes="kernel32.FindFirstFileA;kernel32.FindClose;kernel32.GetFileAttributesA;kernel32.GetFileAttributesExA"
probes="$probes;kernel32.CreateFileA"
replay=$bench/probe_replay.exe
i686-w64-mingw32-gcc -O2 -o "$replay" "$top/bench/probe_replay.c"
rm -f "$bench"/*.relay "$bench"/probes.{stub,peer}.txt "$bench/probes.replayed" "$bench/runs.tsv" "$bench/wine.log"
export WINEPREFIX=$bench/wpfx WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
"$top/tests/wine/session.sh" bash -c '
  set -euo pipefail
  bench=$1 runs=$2 peer=$3 probes=$4 replay=$5
  now() { date +%s.%N; }
  # Windows paths, found before any run: winepath is a Wine process too.
  declare -A path
  for name in corpus large count-one count-entries count-tree count-bytes; do
    path[$name]=$(winepath -w "$bench/$name.zip")
  done
  path[out-peer]=$(winepath -w "$bench/out-peer")
  path[out-stub]=$(winepath -w "$bench/out-stub")
  stub_run() { wine "$bench/$1.exe" -auto "${path[out-stub]}"; }
  peer_run() { wine "$peer" -qo "${path[$1]}" -d "${path[out-peer]}" >/dev/null; }
  # Every run starts alike, whichever program ran before it: both output
  # folders empty, and nothing of the last run left to write back.
  fresh() { rm -rf "$bench/out-peer" "$bench/out-stub"; mkdir -p "$bench/out-peer" "$bench/out-stub"; sync; }
  last=none
  timed() {   # program archive
    fresh
    local start end
    start=$(now); "$1_run" "$2" 2>>"$bench/wine.log"; end=$(now)
    printf "%s\t%s\t%s\t%s\n" "$2" "$1" "$last" "$(echo "$end - $start" | bc)" >>"$bench/runs.tsv"
    last=$1
  }
  for name in corpus large; do
    # One run of each first, not timed, whose outputs must agree.
    fresh
    peer_run "$name" 2>>"$bench/wine.log"
    stub_run "$name" 2>>"$bench/wine.log"
    diff -r "$bench/out-peer" "$bench/out-stub" >/dev/null ||
      { echo "$name: the two programs unzipped different files" >&2; exit 1; }
    last=stub
    # Then $runs of each, in pairs that alternate which goes first: with an
    # even count each program follows itself as often as the other.
    for i in $(seq "$runs"); do
      if [ $((i % 2)) = 1 ]; then order="stub peer"; else order="peer stub"; fi
      for program in $order; do timed "$program" "$name"; done
    done
  done

  # Calls from the programs and from the C runtime (msvcrt.dll, which the
  # peer uses and the stub does not) into the system; the counting below
  # keeps those of the C runtime that it makes while the program has called
  # it.  Nothing is excluded: the prefix excludes some calls by default, and
  # an exclude list of callers would overrule the include list.
  debug="HKCU\\Software\\Wine\\Debug"
  wine reg add "$debug" /v RelayFromInclude /t REG_SZ /f \
       /d "count-one.exe;count-entries.exe;count-tree.exe;count-bytes.exe;corpus.exe;unzip.exe;msvcrt.dll" >/dev/null 2>&1
  wine reg delete "$debug" /v RelayExclude /f >/dev/null 2>&1 || true
  wine reg delete "$debug" /v RelayFromExclude /f >/dev/null 2>&1 || true
  for name in count-one count-entries count-tree count-bytes; do
    for program in stub peer; do
      fresh
      WINEDEBUG=+pid,+relay ${program}_run "$name" 2>"$bench/$name.$program.relay" || true
    done
  done
  # The many small files once more with only the probes traced; both trees
  # stay for the replays, which take turns.
  wine reg add "$debug" /v RelayInclude /t REG_SZ /d "$probes" /f >/dev/null 2>&1
  fresh
  for program in stub peer; do
    WINEDEBUG=+pid,+relay ${program}_run corpus 2>"$bench/corpus.$program.relay" || true
  done
  wine reg delete "$debug" /v RelayInclude /f >/dev/null 2>&1
  python3 - "$bench" <<"EOF"
import collections, re, sys
bench = sys.argv[1]
call = re.compile(r"^([0-9a-f]+):[0-9a-f]+:Call KERNEL32\.(\w+)\([0-9a-f]+ \"((?:[^\"\\]|\\.)*)\"(.*)\) ret=")
for program in ("stub", "peer"):
    probes, processes = [], collections.Counter()
    for line in open("%s/corpus.%s.relay" % (bench, program), errors="replace"):
        m = call.match(line)
        if not m:
            continue
        process, function, path, rest = m.groups()
        path = re.sub(r"\\(.)", r"\1", path)
        kind = {"FindFirstFileA": "F", "GetFileAttributesExA": "A", "GetFileAttributesA": "A"}.get(function)
        # Opened to read as it is (GENERIC_READ, OPEN_EXISTING): a test; the
        # peer also opens every file it has written, to write its times.
        if function == "CreateFileA" and rest.split(",")[-6:-2:3] == ["80000000", "00000003"]:
            kind = "O"
        if kind:
            probes.append((process, kind, path))
            processes[process] += 1
    main = processes.most_common(1)[0][0] if processes else None
    with open("%s/probes.%s.txt" % (bench, program), "w") as out:
        out.writelines("%s %s\n" % (kind, path) for process, kind, path in probes if process == main)
EOF
  for i in 1 2 3; do
    for program in stub peer; do
      wine "$replay" "$(winepath -w "$bench/probes.$program.txt")" 2>>"$bench/wine.log" |
        sed "s/^/$program /" >>"$bench/probes.replayed"
    done
  done
  fresh
' bench "$bench" "$runs" "$peer" "$probes" "$replay"

# ---- results -----------------------------------------------------------------------
python3 - "$bench" "$peer" "$runs" "$probes" <<'EOF'
import collections, re, statistics, struct, sys
bench, peer, runs, probes = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].split(';')
median = statistics.median

# ---- times
times = collections.defaultdict(list)
after = collections.defaultdict(list)
for line in open('%s/runs.tsv' % bench):
    name, program, last, seconds = line.rstrip('\n').split('\t')
    times[name, program].append(float(seconds))
    after[name, program, last == program].append(float(seconds))
print()
print('%-18s %22s %22s %9s' % ('archive', 'unzip.exe', 'stub', 'ratio of'))
print('%-18s %22s %22s %9s' % ('', 'median (min-max)', 'median (min-max)', 'medians'))
for name, label in (('corpus', 'many small files'), ('large', 'one large file')):
    cells = ['%7.2f (%.2f-%.2f)' % (median(t), min(t), max(t))
             for t in (times[name, 'peer'], times[name, 'stub'])]
    print('%-18s %22s %22s %8.2fx' % (label, cells[0], cells[1],
                                      median(times[name, 'stub']) / median(times[name, 'peer'])))
print('seconds, %d runs of each after an untimed one of each, the two taking turns;' % runs)
print('medians of the runs that followed the other program / itself:')
for name in ('corpus', 'large'):
    print('  %-7s' % name + ''.join(
        '   %s %.2f / %.2f' % (title, median(after[name, program, False]), median(after[name, program, True]))
        for program, title in (('peer', 'unzip.exe'), ('stub', 'stub'))
        if after[name, program, False] and after[name, program, True]))
print()

# ---- calls
# Per entry: (101 entries - 1 entry) / 100, the files at the archive's root;
# per file in folders: the same with the files at the corpus's first 101
# paths and their folder entries; per MB of output: (4 MB - 1 KB) / 4.
# Counted, in the program's own process: calls into the system's DLLs from
# the program's own code (by the return address), and from its C runtime
# (msvcrt.dll) while the program has called into it (the innermost traced
# call open on that thread is one from the program into the C runtime).  Not
# counted: what the system's DLLs do inside, whatever DLLs they call (the C
# runtime too), and the calls from the program into its C runtime, which
# are shown apart, or from the C runtime into itself (its qsort reaches its
# strcmp through the program's comparison function).
call_re = re.compile(r'^([0-9a-f]+):([0-9a-f]+):(Call|Ret)  ?([^ (.]+)\.([^ (]+)\((.*)\) '
                     r'(?:retval=\S+ )?ret=([0-9a-f]+)')
crt_re = re.compile(r'^([0-9a-f]+):[0-9a-f]+:Call PE DLL .*module=([0-9A-F]+) L"msvcrt.dll"')
CRT = 'msvcrt'


def image_span(path):
    data = open(path, 'rb').read(4096)
    nt = struct.unpack_from('<I', data, 60)[0]
    base, = struct.unpack_from('<I', data, nt + 24 + 28)
    size, = struct.unpack_from('<I', data, nt + 24 + 56)
    return base, size


crt_size = image_span('%s/wpfx/drive_c/windows/system32/msvcrt.dll' % bench)[1]


def walk(log_path, exe_path):
    """The counted calls of the program's process: (module.function, kind),
    kind 'program' or 'crt' for a call into the system, 'to crt' for a call
    into the C runtime."""
    low, size = image_span(exe_path)
    exe = range(low, low + size)
    crt, parsed, from_exe = {}, [], collections.Counter()
    with open(log_path, errors='replace') as log:
        for line in log:
            m = call_re.match(line)
            if m:
                process, thread, what, module, function, args, ret = m.groups()
                ret = int(ret, 16)
                name = '%s.%s' % (module.lower(), function)
                # Files opened as they are (OPEN_EXISTING), to read or to
                # write, and files created are told apart.
                if name == 'kernel32.CreateFileA' and what == 'Call':
                    fields = args.split(',')
                    name += ' (create)' if fields[-3] != '00000003' else {
                        '80000000': ' (open to read)', '40000000': ' (open to write)'}.get(fields[-6], ' (open)')
                parsed.append((process, thread, what, name, ret))
                from_exe[process] += ret in exe
                continue
            m = crt_re.match(line)
            if m:
                crt[m.group(1)] = range(int(m.group(2), 16), int(m.group(2), 16) + crt_size)
    if not from_exe:
        return
    process = from_exe.most_common(1)[0][0]   # the one whose calls come from the program
    crt = crt.get(process, range(0))
    stacks = collections.defaultdict(list)     # thread: [(name, ret, kind)]
    for pid, thread, what, name, ret in parsed:
        if pid != process:
            continue
        stack = stacks[thread]
        if what == 'Call':
            kind = None
            if ret in exe:
                kind = 'to crt' if name.startswith(CRT + '.') else 'program'
            elif ret in crt and stack and stack[-1][2] == 'to crt' and not name.startswith(CRT + '.'):
                kind = 'crt'
            stack.append((name, ret, kind))
            continue
        for i in range(len(stack) - 1, -1, -1):
            if stack[i][0].split(' (')[0] == name and stack[i][1] == ret:
                stack_name, _, kind = stack[i]
                del stack[i:]
                if kind:
                    yield stack_name, kind
                break


def count(name, program):
    exe = peer if program == 'peer' else '%s/%s.exe' % (bench, name)
    system, to_crt, inside_crt = collections.Counter(), collections.Counter(), collections.Counter()
    for api, kind in walk('%s/%s.%s.relay' % (bench, name, program), exe):
        if kind == 'to crt':
            to_crt[api] += 1
        else:
            system[api] += 1
            inside_crt[api] += kind == 'crt'
    return system, to_crt, inside_crt


for program, title in (('stub', 'stub'), ('peer', 'unzip.exe')):
    counted = {n: count(n, program) for n in ('count-one', 'count-entries', 'count-tree', 'count-bytes')}
    one = counted['count-one']
    if not sum(one[0].values()):
        print('%s: no calls logged (is WINEDEBUG=+relay available?)' % title)
        continue

    def columns(part):
        base = one[part]
        return [{api: (counted[name][part][api] - base[api]) / divisor
                 for api in set(counted[name][part]) | set(base)}
                for name, divisor in (('count-entries', 100), ('count-tree', 100), ('count-bytes', 4))]
    system, to_crt, inside_crt = columns(0), columns(1), columns(2)
    print('%s: %d calls into the system for one entry of 1 KB; more per entry at the root %.1f,'
          ' per file in folders %.1f, per MB %.1f' %
          ((title, sum(one[0].values())) + tuple(sum(c.values()) for c in system)))
    if sum(one[2].values()):
        print('  made inside its C runtime: %d for one entry; %.1f, %.1f and %.1f more' %
              ((sum(one[2].values()),) + tuple(sum(c.values()) for c in inside_crt)))
    if sum(one[1].values()):
        print('  calls into its C runtime (not counted): %d for one entry; %.1f, %.1f and %.1f more' %
              ((sum(one[1].values()),) + tuple(sum(c.values()) for c in to_crt)))
    print('  %-38s %10s %10s %10s' % ('call', 'per entry', 'per file', 'per MB'))
    print('  %-38s %10s %10s %10s' % ('', 'at root', 'in folders', ''))
    for api in sorted(set().union(*system), key=lambda a: (-sum(abs(c.get(a, 0)) for c in system), a)):
        values = [c.get(api, 0) for c in system]
        if any(abs(v) >= 0.05 for v in values):
            mark = '  (C runtime)' if any(c.get(api, 0) for c in inside_crt) else ''
            print('  %-38s %10.1f %10.1f %10.1f%s' % ((api,) + tuple(values) + (mark,)))
    print()

# ---- the probes, replayed alone
replayed = collections.defaultdict(list)   # program, kind: [(probes, found, seconds)]
for line in open('%s/probes.replayed' % bench):
    program, kind, probes_, found, seconds = line.split()
    replayed[program, kind].append((int(probes_), int(found), float(seconds)))
entries = sum(1 for _ in open('%s/probes.entries' % bench))
names = {'F': 'FindFirstFileA (and FindClose)', 'A': 'GetFileAttributes(Ex)A',
         'O': 'CreateFileA to read, of an existing path'}
print('Many small files: the calls that test for a file or folder, in the order of a traced')
print('run, replayed alone on the unzipped tree (median of %d replays):' % max(
    (len(v) for v in replayed.values()), default=0))
for program, title in (('stub', 'stub'), ('peer', 'unzip.exe')):
    kinds = [k for k in 'FAO' if replayed[program, k]]
    if not kinds:
        print('  %s: nothing replayed' % title)
        continue
    total = sum(median(r[2] for r in replayed[program, k]) for k in kinds)
    run = median(times['corpus', program])
    print('  %s: %.1f s, %.0f%% of its median run of %.2f s' % (title, total, 100 * total / run, run))
    for k in kinds:
        count_, found = replayed[program, k][0][:2]
        seconds = median(r[2] for r in replayed[program, k])
        print('    %-40s %7d calls (%.1f per entry, %d found) %6.1f s, %.2f ms each' %
              (names[k], count_, count_ / entries, found, seconds, 1000 * seconds / count_))
EOF
