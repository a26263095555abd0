#!/usr/bin/env bash
# The fault walk and the crash walk over every native call of a run, in full: natively and
# under Wine, in the builds that scripts/test.sh makes or in the ones given (Release builds:
# with the sanitizers, CTest's crash walk strides are built in). CTest walks every call
# natively; under Wine it fails every 3rd call with each system code (each code from another
# first call) and ends the process only at every 7th; this walks every call everywhere, each
# system code at each (all of it about a minute and a half).
#   walks.sh [NATIVE_BUILD [WINDOWS_BUILD...]]
set -euo pipefail
cd "$(dirname "$0")/.."
native=${1:-build-native}
shift || true
windows=("$@")
[ $# -gt 0 ] || windows=(build-win32 build-win64)
walk=tests/integration/crash_walk.sh
failed=0
export VEMTRA_WALK_STRIDE=1

echo "=== $native ==="
"$native/tests/integration/integration_fault_walk" | grep 'patch, ' || failed=1
bash "$walk" "$native/tests/integration/crash-walk-step" 1 || failed=1

# Each Windows build in its own Wine prefix, through its own runner.
run=''
trap '[ -z "$run" ] || "$run" --cleanup >/dev/null 2>&1 || true' EXIT
for build in "${windows[@]}"; do
  echo "=== $build (Wine) ==="
  run=$(realpath "$build")/wine-run
  "$run" --setup >/dev/null
  "$run" "$build/tests/integration/integration_fault_walk.exe" | grep 'patch, ' || failed=1
  bash "$walk" "$build/tests/integration/crash-walk-step.exe" 1 "$run" || failed=1
  "$run" --cleanup >/dev/null
  run=''
done
exit $failed
