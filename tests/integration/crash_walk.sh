#!/usr/bin/env bash
# The crash walk: for each native call N of a run (every STRIDE-th), the applier ends its
# process at once at call N; the next step checks that every old version survived, reruns
# the applier and checks that the rerun ends with the new version. Over a directory patch and
# a single-file patch; after each rerun nothing may be left in the temp folder or beside a place.
#   crash_walk.sh STEP_PROGRAM STRIDE [EMULATOR]
# Prints per patch the calls walked, the time and what the ended runs left behind (the next
# run removed it, from the temp folder and beside the places). Where VEMTRA_WALK_TRANSCRIPT
# names a folder, each step's exit code, stdout and stderr go to crash-MODE.txt in it, so that
# two builds' walks can be compared.
set -euo pipefail
step=$1 stride=$2 emulator=${3:-}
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
  transcript=${VEMTRA_WALK_TRANSCRIPT:+$VEMTRA_WALK_TRANSCRIPT/crash-$mode.txt}
  [ -z "$transcript" ] || : >"$transcript"
  while :; do
    rc=0
    run_step "$(path "$folder")" "$mode" "$n" >"$work/$mode.step" 2>"$work/$mode.err" || rc=$?
    cat "$work/$mode.step" >>"$work/$mode.log"
    if [ -n "$transcript" ]; then
      { echo "step $n: exit code $rc"; cat "$work/$mode.step"; echo "--- stderr"; cat "$work/$mode.err"; } >>"$transcript"
    fi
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
