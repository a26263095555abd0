#!/usr/bin/env bash
# The demo: builds Vemtra (the Windows appliers too), makes a patch from the
# two bundled sample versions of a small program and applies it with the
# console applier to a fresh copy of the older version, then makes the same
# patch as a self-applying update.exe for Windows. Installs what it needs
# first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --native

cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DVEMTRA_TESTS=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r samples/demo/v1 "$work/installed"
echo "== making the patch from samples/demo/v1 to samples/demo/v2"
build-demo/builder/make/vemtra-make samples/demo/v1 samples/demo/v2 -o "$work/demo.vpt"
echo "== applying it to a copy of version 1"
TMPDIR=$work build-demo/app/vemtra-apply "$work/demo.vpt" "$work/installed"
if ! diff -r -x backup "$work/installed" samples/demo/v2 >/dev/null; then
  echo "== the patched copy differs from version 2" >&2
  exit 1
fi

echo "== making the self-applying patch for Windows: the 32-bit GUI applier with the patch appended"
build-demo/builder/make/vemtra-make --stub win32 --creator-text samples/demo/update-notes.txt \
  samples/demo/v1 samples/demo/v2 -o build-demo/update.exe
stub=build-demo/windows-i686/app/vemtra.exe
echo "== update.exe, shipped: $(stat -c %s build-demo/update.exe) bytes (the applier $(stat -c %s "$stub")," \
  "the compressed patch $(($(stat -c %s build-demo/update.exe) - $(stat -c %s "$stub"))))"
copy=/tmp/vemtra-demo-v1
cat <<TEXT
== $PWD/build-demo/update.exe is ready. To run it under Wine on a copy of version 1:
     cp -r samples/demo/v1 $copy
     wine build-demo/update.exe 'Z:${copy//\//\\}'
   or start it in that folder, where it finds the software itself:
     cd $copy && wine $PWD/build-demo/update.exe
TEXT
