#!/bin/sh
# session.sh CMD...: runs CMD inside a virtual X display with one persistent
# wineserver for $WINEPREFIX, and passes on CMD's exit code.
#
# Wine's 32-bit programs need the kernel to run 32-bit x86 code; where it
# does not (ia32 emulation switched off), they run through qemu-i386 from
# the qemu-user package, registered here with binfmt_misc.  qemu 8 or later
# is needed in practice: with 7.2 every Wine process takes a minute to start.
set -eu

if [ $# -eq 0 ]; then
    echo "usage: session.sh CMD..." >&2
    exit 2
fi
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
export WINEARCH="${WINEARCH:-win32}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export TZ="${TZ:-UTC}"
here=$(cd "$(dirname "$0")" && pwd)

if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    qemu=$(command -v qemu-i386 || command -v qemu-i386-static || true)
    if [ -z "$qemu" ]; then
        echo "session.sh: 32-bit programs do not run and qemu-i386 is missing (install qemu-user)" >&2
        exit 1
    fi
    binfmt=/proc/sys/fs/binfmt_misc
    [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
    # i386 ELF executables and shared objects (e_type 2 or 3, e_machine 3);
    # F opens the interpreter now, so it also serves other mount namespaces.
    [ -e "$binfmt/qemu-i386" ] && echo -1 > "$binfmt/qemu-i386"
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':F' > "$binfmt/register"
    /lib/ld-linux.so.2 --version >/dev/null
fi

# The prefix is made before the persistent server starts: making it ends
# with waiting for the server to exit.
exec xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    "$0/prefix.sh" || exit 1
    wineserver -p
    trap "wineserver -k; exit 143" HUP INT TERM
    status=0
    "$@" || status=$?
    wineserver -k || true
    exit $status' "$here" "$@"
