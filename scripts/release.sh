#!/usr/bin/env bash
# Builds the release archives into OUT (default release/):
#   vemtra-VERSION-windows.zip       vemtra-make.exe (x86_64), the GUI and console appliers for
#                                    i686 and x86_64, README.md and the licence texts of
#                                    libdivsufsort and xz-utils as their Debian source packages
#                                    give them; all in one folder, where vemtra-make.exe finds
#                                    the appliers for --stub win32|win64
#   vemtra-VERSION-linux-x86_64.tar.gz   bin/vemtra-make, bin/vemtra-apply, share/vemtra/ with
#                                    the four Windows appliers, README.md, and the licence texts
#                                    of the Debian libraries it runs with (libdivsufsort3, liblzma5)
# Release builds of their own (build-release-*); installs what it needs first. The Windows
# programs are stripped; each archive must hold exactly the files README.md lists for it.
#   release.sh [OUT]        (VEMTRA_JOBS: the build's parallel jobs, default one per core)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
out=$(realpath -m "${1:-release}")
jobs=${VEMTRA_JOBS:-$(nproc)}
version=$(sed -n 's/^project(Vemtra VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }

build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVEMTRA_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
}
# The 32-bit build makes the appliers only: with the win32 thread model, as they are always built
# (the 64-bit one builds vemtra-make.exe with the posix one, and its appliers in a nested build).
build build-release-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DVEMTRA_WINDOWS_MAKE=OFF \
  -DVEMTRA_MINGW_THREADS=win32
build build-release-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
build build-release-native -DVEMTRA_WINDOWS_BUILD_I686="$PWD/build-release-win32" \
  -DVEMTRA_WINDOWS_BUILD_X86_64="$PWD/build-release-win64"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$out"

# Windows: one folder.
win=$stage/vemtra-$version-windows
mkdir -p "$win/licences"
cp build-release-win64/builder/make/vemtra-make.exe "$win/"
for arch in i686:win32 x86_64:win64; do
  cp "build-release-${arch#*:}/app/vemtra.exe" "$win/vemtra-${arch%%:*}.exe"
  cp "build-release-${arch#*:}/app/vemtra-apply.exe" "$win/vemtra-apply-${arch%%:*}.exe"
done
cp README.md "$win/"
x86_64-w64-mingw32-strip "$win/vemtra-make.exe"
for library in libdivsufsort xz-utils; do
  copyright=$(ls build-release-win64/"$library"/source-*/debian/copyright)
  cp "$copyright" "$win/licences/$library-copyright.txt"
done
# The files README.md lists after the line that names ARCHIVE (the first word of each indented line).
listed() {
  awk -v archive="$1" '
    index($0, "`" archive "` holds") == 1 { found = 1; next }
    found && /^    [^ ]/ { print $1; inside = 1; next }
    inside { exit }' README.md | sort
}
# check_contents FOLDER ARCHIVE: FOLDER holds the files README.md lists for ARCHIVE, nothing else,
# and no Windows program with symbols.
check_contents() {
  local want
  want=$(listed "$2")
  [ -n "$want" ] || { echo "release: README.md lists nothing for $2" >&2; exit 1; }
  diff <(echo "$want") <(cd "$1" && find . -type f | sed 's|^\./||' | sort) >&2 ||
    { echo "release: $2 holds other files than README.md lists" >&2; exit 1; }
  local exe
  while IFS= read -r exe; do
    if ! x86_64-w64-mingw32-nm "$exe" 2>&1 | grep -q 'no symbols'; then
      echo "release: $exe is not stripped" >&2
      exit 1
    fi
  done < <(find "$1" -name '*.exe')
}
check_contents "$win" "vemtra-VERSION-windows.zip"

zip=$out/vemtra-$version-windows.zip
rm -f "$zip"
# The same bytes for the same files: names in order, one fixed time.
python3 - "$stage" "vemtra-$version-windows" "$zip" <<'PY'
import os, sys, zipfile
stage, top, target = sys.argv[1:]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
    for folder, subfolders, files in os.walk(os.path.join(stage, top)):
        subfolders.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            info = zipfile.ZipInfo(os.path.relpath(path, stage), date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                archive.writestr(info, f.read())
PY

# Linux: the installed layout.
linux=$stage/vemtra-$version-linux-x86_64
cmake --install build-release-native --prefix "$linux" --strip >/dev/null
cp README.md "$linux/"
mkdir -p "$linux/licences"
for package in libdivsufsort3 liblzma5; do
  cp "/usr/share/doc/$package/copyright" "$linux/licences/$package-copyright.txt"
done
check_contents "$linux" "vemtra-VERSION-linux-x86_64.tar.gz"
tarball=$out/vemtra-$version-linux-x86_64.tar.gz
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime=2026-01-01 \
  -czf "$tarball" "vemtra-$version-linux-x86_64"

echo "release: $zip"
echo "release: $tarball"
