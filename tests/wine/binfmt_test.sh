#!/bin/sh
# Checks binfmt.sh against registrations it must keep, mend or replace.  Each
# case runs in a user namespace of its own with a fresh binfmt_misc instance
# mounted over /proc/sys/fs/binfmt_misc (Linux 6.7 or later), so the
# machine's own registration, which other sessions use, is never touched.
# Exit code 77 (skipped) where such a namespace cannot be made.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
qemu=$(command -v qemu-i386 || command -v qemu-i386-static || true)
[ -n "$qemu" ] || { echo "no qemu-i386: skipped"; exit 77; }

# in_sandbox SETUP: runs the shell code SETUP, then four binfmt.sh at once,
# and prints their exit codes, whether 32-bit programs then run, and the
# registration, in the sandbox.
in_sandbox() {
    unshare --user --map-root-user --mount sh -eu -c '
        binfmt=/proc/sys/fs/binfmt_misc
        mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || exit 77
        [ "$(ls "$binfmt")" = "$(printf "register\nstatus")" ] || exit 77
        /lib/ld-linux.so.2 --version >/dev/null 2>&1 && exit 77
        qemu=$2 magic=$3 mask=$4
        eval "$1"
        for i in 1 2 3 4; do ( s=0; "$0/binfmt.sh" 2>/dev/null || s=$?; echo "exit $s" ) & done | sort | uniq -c | sed "s/^ *//"
        /lib/ld-linux.so.2 --version >/dev/null 2>&1 && echo runs || echo "does not run"
        cat "$binfmt/status"
        if [ -e "$binfmt/qemu-i386" ]; then cat "$binfmt/qemu-i386"; fi
    ' "$here" "$1" "$qemu" "$magic" "$mask"
}
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
hexmagic=7f454c4601010100000000000000000002000300
hexmask=fffffffffffefe00fffffffffffffffffeffffff

register='printf "%s" ":qemu-i386:M::$magic:$mask:$interpreter:$flags" > $binfmt/register'

ours="4 exit 0
runs
enabled
enabled
interpreter $qemu
flags: F
offset 0
magic $hexmagic
mask $hexmask"

failed=0
check() {
    name=$1 setup=$2 expected=$3
    status=0
    actual=$(in_sandbox "$setup") || status=$?
    if [ $status = 77 ]; then
        echo "no user namespace with a binfmt_misc of its own: skipped"
        exit 77
    fi
    if [ "$actual" = "$expected" ]; then
        echo "ok: $name"
    else
        echo "FAILED: $name"
        echo "expected:"; echo "$expected" | sed 's/^/    /'
        echo "actual:"; echo "$actual" | sed 's/^/    /'
        failed=1
    fi
}

check "nothing registered: one of four registers, none fails" \
    ':' "$ours"
check "binfmt_misc switched off: switched on" \
    'echo 0 > $binfmt/status' "$ours"
check "a working registration of another kind: kept as it is" \
    "interpreter=\$qemu flags=; $register" \
    "4 exit 0
runs
enabled
enabled
interpreter $qemu
flags: 
offset 0
magic $hexmagic
mask $hexmask"
check "our registration switched off: switched on" \
    "interpreter=\$qemu flags=F; $register; echo 0 > \$binfmt/qemu-i386" "$ours"
check "a registration that does not run 32-bit programs: replaced" \
    "interpreter=/bin/false flags=F; $register" "$ours"
check "our own registration, yet nothing runs: left alone, reported" \
    "interpreter=\$qemu flags=F; $register; mount --bind /dev/null /lib/ld-linux.so.2" \
    "4 exit 1
does not run
enabled
enabled
interpreter $qemu
flags: F
offset 0
magic $hexmagic
mask $hexmask"
exit $failed
