#!/usr/bin/env bash
# Builds Vemtra natively, with sanitizers, and for 32- and 64-bit Windows, and
# runs every test: natively, under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the Windows builds under Wine. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
# A warning in the project's own code fails the build.
configure() {  # configure DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" --no-warn-unused-cli -DVEMTRA_WERROR=ON "$@" >/dev/null
}
build() {  # build DIR [cmake options...]
  local dir=$1
  configure "$@"
  cmake --build "$dir" -j"$jobs" >/dev/null
}
run_tests() {  # run_tests TITLE DIR [ctest options...]
  echo "=== $1 ==="
  ctest --test-dir "$2" -j"$jobs" --output-on-failure --timeout 900 "${@:3}" | grep -v '^ *Start\|Passed'
}

# Each build's tests run Windows programs in a Wine prefix of that build's own (wine/ in its
# folder) and stop it themselves; this stops them when the run is cut short.
trees=(build-win32 build-win64 build-native build-sanitize)
stop_wine() {
  local dir
  for dir in "${trees[@]}"; do
    [ ! -x "$dir/wine-run" ] || "$dir/wine-run" --cleanup >/dev/null 2>&1 || true
  done
}
trap stop_wine EXIT

# The Windows builds' tests make self-applying patches with the native
# vemtra-make (built below, before any test runs).
native_make=$PWD/build-native/builder/make/vemtra-make
build build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVEMTRA_NATIVE_MAKE="$native_make"
build build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVEMTRA_NATIVE_MAKE="$native_make"
# The native builds take their Windows appliers from those two builds
# instead of cross-building their own.
windows=(-DVEMTRA_WINDOWS_BUILD_I686="$PWD/build-win32" -DVEMTRA_WINDOWS_BUILD_X86_64="$PWD/build-win64")
build build-native -DCMAKE_BUILD_TYPE=Release "${windows[@]}"
build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVEMTRA_SANITIZE=ON "${windows[@]}"
# The builder's threaded tests (label "threads") under ThreadSanitizer: only their targets.
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMTRA_TSAN=ON "${windows[@]}"
cmake --build build-tsan -j"$jobs" --target unit_make integration_make unit_encoder >/dev/null

run_tests "native tests (Linux)" build-native
run_tests "native tests under ASan+UBSan" build-sanitize
run_tests "the builder's threaded tests under ThreadSanitizer" build-tsan -L threads
run_tests "Windows 32-bit tests under Wine" build-win32
run_tests "Windows 64-bit tests under Wine" build-win64
