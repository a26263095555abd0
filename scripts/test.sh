#!/usr/bin/env bash
# Builds Vemtra natively, with sanitizers, and for 32- and 64-bit Windows, and
# runs every test: natively, under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the Windows builds under Wine. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
}
run_tests() {  # run_tests TITLE DIR
  echo "=== $1 ==="
  ctest --test-dir "$2" -j"$jobs" --output-on-failure --timeout 900 | grep -v '^ *Start\|Passed'
}

export VEMTRA_WINEPREFIX=${VEMTRA_WINEPREFIX:-$PWD/build-wine-prefix}
trap 'tests/win32/wine-run.sh --cleanup >/dev/null 2>&1 || true' EXIT

build build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release
build build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
# The native vemtra-make also makes self-applying patches from the Windows applier.
build build-native -DCMAKE_BUILD_TYPE=Release -DVEMTRA_WIN32_APPLIER="$PWD/build-win32/app/vemtra-apply.exe"
build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVEMTRA_SANITIZE=ON

run_tests "native tests (Linux)" build-native
run_tests "native tests under ASan+UBSan" build-sanitize
run_tests "Windows 32-bit tests under Wine" build-win32
run_tests "Windows 64-bit tests under Wine" build-win64
