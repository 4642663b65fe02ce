#!/bin/sh
# binfmt.sh: makes sure that 32-bit x86 programs run, which Wine's 32-bit
# part needs.  Where the kernel cannot run them (ia32 emulation switched
# off), they run through qemu-i386 from the qemu-user package, registered
# with binfmt_misc.  qemu 8 or later is needed in practice: with 7.2 every
# Wine process takes a minute to start.
#
# The registration is machine-wide and other Wine sessions may be using it
# right now, so a registration under which 32-bit programs run is never
# touched.  Sessions that start at the same time take a lock and look again
# once they hold it: only the first one registers, the others find it done.
set -eu

binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-i386
lock=/run/lock/extractor-qemu-i386.lock

runs32() { /lib/ld-linux.so.2 --version >/dev/null 2>&1; }

runs32 && exit 0

if [ ! -e /lib/ld-linux.so.2 ]; then
    echo "binfmt.sh: /lib/ld-linux.so.2 is missing (install wine32:i386)" >&2
    exit 1
fi
qemu=$(command -v qemu-i386 || command -v qemu-i386-static || true)
if [ -z "$qemu" ]; then
    echo "binfmt.sh: 32-bit programs do not run and qemu-i386 is missing (install qemu-user)" >&2
    exit 1
fi

mkdir -p "$(dirname "$lock")"
exec 9>>"$lock"
flock 9
runs32 && exit 0

[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
[ "$(cat "$binfmt/status")" = enabled ] || echo 1 > "$binfmt/status"
if [ -e "$entry" ] && [ "$(head -1 "$entry")" != enabled ]; then
    echo 1 > "$entry"
fi
runs32 && exit 0

# Whatever is registered under this name now does not run 32-bit programs
# (say, another interpreter that has gone), so nobody can be relying on it.
# The same registration as ours would not do better: leave that alone.
if [ -e "$entry" ]; then
    if grep -qx "interpreter $qemu" "$entry" && grep -q '^flags: .*F' "$entry"; then
        echo "binfmt.sh: 32-bit programs do not run even through $qemu" >&2
        exit 1
    fi
    echo "binfmt.sh: replacing a qemu-i386 registration that does not work:" >&2
    sed 's/^/    /' "$entry" >&2
    echo -1 > "$entry"
fi
# i386 ELF executables and shared objects (e_type 2 or 3, e_machine 3);
# F opens the interpreter now, so it also serves other mount namespaces.
printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':F' > "$binfmt/register"
if ! runs32; then
    echo "binfmt.sh: 32-bit programs do not run even through $qemu" >&2
    exit 1
fi
