#!/usr/bin/env bash
# Installs what building and testing Vemtra needs on Debian 12 (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
# --native: only what the native build needs (the demo). It cross-builds the
# Windows appliers with mingw-w64's -win32 compilers (the appliers have no
# threads, so no winpthreads); vemtra-make.exe and the Windows test programs
# use the -posix ones. python3 draws the appliers' icon and writes the names'
# case table from unicode-data's UnicodeData.txt.
packages=(cmake make g++ googletest libgtest-dev libdivsufsort-dev liblzma-dev python3 clang-format-14 unicode-data
  dpkg-dev debian-archive-keyring xz-utils
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32)
if [ "${1:-}" != "--native" ]; then
  # fonts-wine: the fonts of captions and frames in the GUI tests; osslsigncode
  # and openssl: the signed patches' tests.
  packages+=(wine wine32 wine64 fonts-wine xvfb xz-utils osslsigncode openssl)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
