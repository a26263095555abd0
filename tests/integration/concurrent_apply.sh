#!/usr/bin/env bash
# Two real vemtra-apply processes started together, 20 times:
#   shared-temp  on two copies of version 1 that share one temp folder: both apply, and
#                neither reads or deletes a temporary file of the other;
#   one-target   on one copy, each with a temp folder of its own: one applies, the other is
#                refused before it touches anything, and every old version is in the backup
#                folder.
#   concurrent_apply.sh MODE SAMPLE_PATCH APPLY [EMULATOR]
set -euo pipefail
mode=$1 sample_patch=$2 apply=$3 emulator=${4:-}
trials=20
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Windows programs take Windows paths; Wine maps the Linux root to Z:.
path() { if [ -n "$emulator" ]; then echo "Z:${1//\//\\}"; else echo "$1"; fi; }

# Enough files for the runs to overlap and to make many temporary files each: every file a
# patched entry (a changed middle), rebuilt through the spool, an output and five streams.
mkdir -p "$work/v1/sub" "$work/v2/sub"
for i in $(seq 24); do
  name=file$i.bin
  [ $((i % 3)) = 0 ] && name=sub/$name
  head -c $((200000 + i * 1000)) /dev/urandom >"$work/v1/$name"
  cp "$work/v1/$name" "$work/v2/$name"
  printf 'version 2 of %s' "$name" | dd of="$work/v2/$name" bs=1 seek=$((50000 + i)) conv=notrunc 2>/dev/null
done
if [ -n "$emulator" ]; then
  "$emulator" "$sample_patch" "$(path "$work/v1")" "$(path "$work/v2")" "$(path "$work/patch.vpt")" >/dev/null
else
  "$sample_patch" "$work/v1" "$work/v2" "$work/patch.vpt" >/dev/null
fi

# start NAME TARGET TEMP [OPTION] [INPUT]: the applier in the background, its temp folder TEMP,
# its input INPUT (none by default), its output in NAME.out and NAME.err; its process ID (under
# Wine the batch file's) in $started.
start() {
  local name=$1 target=$2 temp=$3 option=${4:-} input=${5:-/dev/null}
  mkdir -p "$temp"
  if [ -n "$emulator" ]; then
    # Wine takes the temp folder from the process's own environment: set there by a batch
    # file, which also hands the applier's exit code back.
    printf '@set TMP=%s\r\n@set TEMP=%s\r\n@"%s" %s "%s" "%s"\r\n@exit %%errorlevel%%\r\n' \
      "$(path "$temp")" "$(path "$temp")" "$(path "$apply")" "$option" "$(path "$work/patch.vpt")" \
      "$(path "$target")" >"$work/$name.bat"
    "$emulator" cmd /c "$(path "$work/$name.bat")" >"$work/$name.out" 2>"$work/$name.err" <"$input" &
  else
    TMPDIR=$temp "$apply" $option "$work/patch.vpt" "$target" >"$work/$name.out" 2>"$work/$name.err" \
      <"$input" &
  fi
  started=$!
}

# applier_process PID: the process of the applier started as PID; under Wine (PID the batch
# file's) found by its command line, which names this test's own folder.
applier_process() {
  if [ -z "$emulator" ]; then echo "$1"; return; fi
  local p
  for p in /proc/[0-9]*; do
    tr '\0' ' ' 2>/dev/null <"$p/cmdline" | grep -qF "$(path "$apply") " &&
      tr '\0' ' ' 2>/dev/null <"$p/cmdline" | grep -qF "$(path "$work/patch.vpt")" && echo "${p#/proc/}"
  done
  return 0
}

wait_for() {  # wait_for FILE TEXT: until FILE holds TEXT, at most 60 s
  local try
  for try in $(seq 600); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "waited in vain for \"$2\" in $1"; show a.out a.err; exit 1
}

applied() { grep -q '^Ok, patch applied successfully.' <(tr -d '\r' <"$work/$1.out"); }
is_version() {  # is_version FOLDER VERSION_FOLDER: the same files, the backup folder aside
  diff -r -x backup "$1" "$2" >/dev/null
}
# Nothing in the temp folder: no temporary file, no run folder.
no_temp_files() { [ -z "$(ls -A "$1")" ]; }
show() { for f in "$@"; do echo "--- $f"; tr -d '\r' <"$work/$f"; done; }

# all_updated NAME: the run found every file updated already and applied nothing.
all_updated() {
  applied "$1" && ! grep -q '(ok)$' <(tr -d '\r' <"$work/$1.out") &&
    grep -q '(ok, already updated)$' <(tr -d '\r' <"$work/$1.out")
}

failed=0 winners= sequential=0
for trial in $(seq $trials); do
  rm -rf "$work/a" "$work/b" "$work/temp"*
  case $mode in
    shared-temp)
      cp -r "$work/v1" "$work/a"
      cp -r "$work/v1" "$work/b"
      start a "$work/a" "$work/temp"; pa=$started
      start b "$work/b" "$work/temp"; pb=$started
      set +e; wait $pa; ca=$?; wait $pb; cb=$?; set -e
      problem=
      for r in a b; do
        applied $r || problem+=" $r did not apply;"
        is_version "$work/$r" "$work/v2" || problem+=" $r is not version 2;"
        diff -r "$work/$r/backup" "$work/v1" >/dev/null || problem+=" $r's backup is not version 1;"
      done
      [ "$ca$cb" = 00 ] || problem+=" exit codes $ca and $cb;"
      no_temp_files "$work/temp" || problem+=" temporary files left: $(ls "$work/temp" | tr '\n' ' ');"
      ;;
    one-target)
      cp -r "$work/v1" "$work/a"
      start a "$work/a" "$work/temp-a"; pa=$started
      start b "$work/a" "$work/temp-b"; pb=$started
      set +e; wait $pa; ca=$?; wait $pb; cb=$?; set -e
      problem=
      case $ca$cb in
        02) winner=a loser=b ;;
        20) winner=b loser=a ;;
        # One started after the other had ended (an apply takes less time than a start under
        # Wine): the second found every file updated. Sound, but no trial of the lock.
        00) winner= loser=
            if all_updated a || all_updated b; then sequential=$((sequential + 1))
            else problem+=" both exit codes 0, and both changed files;"; fi ;;
        *) winner= loser=; problem+=" exit codes $ca and $cb, not 0 and 2;" ;;
      esac
      if [ -n "$winner" ]; then
        winners+=$winner
        applied $winner || problem+=" $winner did not apply;"
        grep -q 'another patch is being applied to' "$work/$loser.err" ||
          problem+=" $loser was not refused as a second applier;"
        # Refused before it touched anything: not even a test line.
        ! grep -q 'Patching file\|Checking patchinfo' "$work/$loser.out" || problem+=" $loser worked on it;"
      fi
      is_version "$work/a" "$work/v2" || problem+=" the target is not version 2;"
      # Every old version is in the backup folder, none replaced by the new one.
      lost=$(diff -rq "$work/a/backup" "$work/v1" | wc -l || true)
      [ "$lost" = 0 ] || problem+=" $lost old versions missing from the backup folder;"
      [ ! -e "$work/a/.vemtra-lock" ] || problem+=" the lock file was left;"
      no_temp_files "$work/temp-a" && no_temp_files "$work/temp-b" || problem+=" temporary files left;"
      ;;
    *) echo "unknown mode $mode"; exit 1 ;;
  esac
  if [ -n "$problem" ]; then
    failed=$((failed + 1))
    echo "trial $trial:$problem"
    show a.out a.err b.out b.err | head -n 40 || true
  fi
done
a_won=${winners//b/} b_won=${winners//a/}
summary="$mode: $failed of $trials trials failed"
[ "$mode" != one-target ] ||
  summary+="; applied: a ${#a_won} times, b ${#b_won} times, the other refused; $sequential one after the other"
echo "$summary"
[ $failed = 0 ]
# The lock was tried in most trials: two runs that never overlap test nothing.
[ "$mode" != one-target ] || [ $((sequential * 2)) -lt $trials ] ||
  { echo "the runs overlapped in fewer than half of the trials"; exit 1; }

if [ "$mode" = one-target ]; then
  # An applier that holds the lock while it asks (its target does not fit, the software is
  # one level down): a second one is refused, whenever it comes.
  rm -rf "$work/a" "$work/temp"*
  mkdir -p "$work/a"
  cp -r "$work/v1" "$work/a/app"
  mkfifo "$work/answers"
  exec 3<>"$work/answers"  # held open: the first applier waits for an answer
  start a "$work/a" "$work/temp-a" "" "$work/answers"; pa=$started
  wait_for "$work/a.err" "(y/n)"
  set +e
  start b "$work/a" "$work/temp-b" --yes; wait $started; cb=$?
  set -e
  [ "$cb" = 2 ] && grep -q 'another patch is being applied to' "$work/b.err" ||
    { show b.out b.err; echo "a second applier on a folder held by a waiting one: not refused"; exit 1; }
  # The holder dies: the system lets the lock go, and a lock file left behind blocks nobody.
  holder=$(applier_process $pa)
  [ -n "$holder" ] || { echo "the waiting applier's process was not found"; exit 1; }
  kill -9 $holder
  { wait $pa || true; } 2>/dev/null
  exec 3>&-
  # Natively the file stays (Windows deletes it with the last handle).
  [ -n "$emulator" ] || [ -f "$work/a/.vemtra-lock" ] || { echo "no lock file left behind"; exit 1; }
  set +e
  start b "$work/a" "$work/temp-b" --yes; wait $started; cb=$?
  set -e
  [ "$cb" = 0 ] && is_version "$work/a/app" "$work/v2" ||
    { show b.out b.err; echo "the lock of an applier that died still blocks"; exit 1; }
  echo "one-target: refused while the first waited; applied after it died"
fi
