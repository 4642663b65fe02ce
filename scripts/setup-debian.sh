#!/bin/bash
# Installs what building and testing need on a Debian 12 machine (as root).
# Quick when everything is there already.
set -euo pipefail

packages=(
  cmake g++ make python3 libgtest-dev zlib1g-dev
  g++-mingw-w64-i686
  wine wine32:i386 fonts-wine xvfb xauth xdotool imagemagick x11-apps locales
  zip unzip 7zip libarchive-tools openjdk-17-jdk-headless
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
