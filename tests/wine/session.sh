#!/bin/sh
# session.sh CMD...: runs CMD inside a virtual X display with one persistent
# wineserver for $WINEPREFIX, and passes on CMD's exit code.
#
# Wine's 32-bit programs need the kernel to run 32-bit x86 code, or qemu-i386
# registered in its place: binfmt.sh sees to that without disturbing other
# sessions.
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

"$here/binfmt.sh"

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
