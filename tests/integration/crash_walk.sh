#!/usr/bin/env bash
# The crash walk: for each native call N of a run (every STRIDE-th), the applier ends its
# process at once at call N; the next step checks that every old version survived, reruns
# the applier and checks that the rerun ends with the new version. Over a directory patch and
# a single-file patch. CHECKS "all" also wants the temp folder empty after the rerun;
# "ended-temp-may-stay" lets the temp files of the ended run stay there (and only those).
#   crash_walk.sh STEP_PROGRAM STRIDE CHECKS [EMULATOR]
# Prints per patch the calls walked, the time and what the ended runs left behind.
set -euo pipefail
step=$1 stride=$2 checks=$3 emulator=${4:-}
strict=
case $checks in
  all) strict=strict-temp ;;
  ended-temp-may-stay) ;;
  *) echo "unknown CHECKS $checks" >&2; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
path() { if [ -n "$emulator" ]; then echo "Z:${1//\//\\}"; else echo "$1"; fi; }
run_step() { if [ -n "$emulator" ]; then "$emulator" "$step" "$@"; else "$step" "$@"; fi; }

failed=0
for mode in directory single; do
  folder=$work/$mode
  mkdir -p "$folder"
  start=$(date +%s.%N)
  n=1 steps=0
  : >"$work/$mode.log"
  while :; do
    rc=0
    run_step "$(path "$folder")" "$mode" "$n" $strict >>"$work/$mode.log" 2>"$work/$mode.err" || rc=$?
    steps=$((steps + 1))
    if [ "$rc" = 0 ]; then break; fi
    if [ "$rc" != 86 ]; then
      echo "$mode: step at call $n failed (exit code $rc):" >&2
      cat "$work/$mode.err" >&2
      failed=1
      break
    fi
    n=$((n + stride))
  done
  calls=$(grep '^calls ' "$work/$mode.log" | tail -n 1 | cut -d' ' -f2 || true)
  end=$(date +%s.%N)
  temp_left=$(grep -c '^temp-left ' "$work/$mode.log" || true)
  beside_left=$(grep -c '^beside-left ' "$work/$mode.log" || true)
  printf '%s patch: %s native calls, %s crash points (stride %s), %.1f s; temp files left by %s ended runs,' \
    "$mode" "${calls:-?}" "$((steps - 1))" "$stride" "$(echo "$end - $start" | bc)" "$temp_left"
  printf ' NAME.vemtra-new-N left by %s\n' "$beside_left"
  grep '^beside-left ' "$work/$mode.log" | head -n 3 || true
done
exit $failed
