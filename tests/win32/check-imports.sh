#!/usr/bin/env bash
# Fails when a Windows program imports a DLL that is not part of Windows itself
# (the C++ runtime, for instance, must be linked in statically).
set -eu
exe=$1
allowed='^(kernel32|user32|gdi32|comdlg32|advapi32|shell32|msvcrt|ntdll)\.dll$'
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
[ -n "$dlls" ] || { echo "no imports read from $exe"; exit 1; }
bad=0
for dll in $dlls; do
  if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$allowed"; then
    echo "$exe imports $dll, which is not a system DLL"
    bad=1
  fi
done
echo "$(basename "$exe") imports:" $dlls
exit $bad
