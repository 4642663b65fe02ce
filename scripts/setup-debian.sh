#!/bin/bash
# Installs what building and testing need on a Debian 12 machine (as root).
# Quick when everything is there already.
set -euo pipefail

packages=(
  cmake g++ make python3 libgtest-dev zlib1g-dev libcli11-dev
  g++-multilib zlib1g-dev:i386
  g++-mingw-w64-i686
  wine wine32:i386 fonts-wine xvfb xauth xdotool imagemagick x11-apps locales
  zip unzip 7zip libarchive-tools openjdk-17-jdk-headless
  strace
  clang libclang-rt-14-dev
  fonts-ipafont-gothic
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: ${missing[*]} (run this script as root to install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  dpkg --add-architecture i386
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Wine's 32-bit part needs the kernel to run 32-bit x86 programs.  Where the
# kernel cannot (ia32 emulation switched off), tests/wine/session.sh runs
# them through qemu-i386, which must be version 8 or later: Debian 12's own
# 7.2 takes a minute to start each Wine process, so it comes from backports.
qemu_usable() {
  local qemu
  qemu=$(command -v qemu-i386 || command -v qemu-i386-static) || return 1
  "$qemu" --version | head -1 | grep -qE 'version ([89]|[1-9][0-9])\.'
}
binfmt=/proc/sys/fs/binfmt_misc
native_ia32() {
  # A qemu registration made by an earlier session.sh would hide the answer.
  [ -e "$binfmt/qemu-i386" ] && [ "$(head -1 "$binfmt/qemu-i386")" = enabled ] && return 1
  /lib/ld-linux.so.2 --version >/dev/null 2>&1
}
if ! native_ia32 && ! qemu_usable; then
  if [ "$(id -u)" != 0 ]; then
    echo "32-bit programs need qemu-user 8 or later (run this script as root to install it)" >&2
    exit 1
  fi
  echo "installing qemu-user from bookworm-backports (no native 32-bit support)"
  # backports from the same mirror as the machine's own Debian sources
  mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$mirror" ] || mirror=$(awk '/^deb / {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  echo "deb $mirror bookworm-backports main" >/etc/apt/sources.list.d/bookworm-backports.list
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -t bookworm-backports qemu-user >/dev/null
fi
