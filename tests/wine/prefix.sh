#!/bin/sh
# Makes the Wine prefix of the end-to-end tests in $WINEPREFIX, once: a
# 32-bit prefix with the registry settings and fonts the tests rely on.  A
# prefix that is already complete is left alone, so this is cheap to repeat.
set -eu

: "${WINEPREFIX:?WINEPREFIX must name the prefix to make}"
export WINEARCH="${WINEARCH:-win32}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# Bump when the settings below change, so existing prefixes get them.
stamp_text="extractor test prefix 1"
stamp="$WINEPREFIX/.extractor-prefix"

# Tests of other ANSI code pages run Wine under these locales: 932
# (Japanese), 949 (Korean), 1250 (Polish), 1251 (Russian).
for locale in ja_JP ko_KR pl_PL ru_RU; do
    if ! locale -a 2>/dev/null | grep -qix "$locale.utf8"; then
        localedef -i "$locale" -f UTF-8 "$locale.UTF-8" ||
            echo "prefix.sh: could not generate $locale.UTF-8" >&2
    fi
done

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ]; then
    exit 0
fi

if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    echo "prefix.sh: 32-bit programs do not run here; run the tests through tests/wine/session.sh" >&2
    exit 1
fi

mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1

# Managed=N: otherwise every window that hides stalls for two seconds.
# ShowCrashDialog=0: a crash ends the program at once instead of hanging in
# the debugger.  A: and B: are removable disks for the spanned-set tests.
reg="$WINEPREFIX/extractor-settings.reg"
cat > "$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_LOCAL_MACHINE\Software\Wine\Drives]
"a:"="floppy"
"b:"="floppy"
REG
wine regedit /S "$(printf 'Z:%s' "$reg" | tr / '\\')" >/dev/null 2>&1

# A fresh prefix does not use Wine's own fonts until they are in its Fonts
# folder.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
cp /usr/share/wine/fonts/*.ttf /usr/share/wine/fonts/*.fon "$fonts/"

# Settings reach the disk, and take effect, when the server ends.
wineserver -w

grep -q '"Managed"="N"' "$WINEPREFIX/user.reg" || { echo "prefix.sh: registry settings were not saved" >&2; exit 1; }
printf '%s\n' "$stamp_text" > "$stamp"
