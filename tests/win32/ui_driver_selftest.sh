#!/usr/bin/env bash
# The UI driver against its own test window: a whole scenario with an exact transcript and a
# screenshot, then the failure paths (a timeout, a bad command) and the end of a script, each of
# which must leave no test program running.
#   ui_driver_selftest.sh DRIVER.exe SELFTEST.exe WINE-RUN.sh
set -u
driver=$1 exe=$2 wine_run=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/ui-driver-selftest.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# Wine maps drive Z: to the Unix root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
wexe=$(windows_path "$exe")
wwork=$(windows_path "$work")
wpick=$(windows_path "$work/pick.txt")
wshot=$(windows_path "$work/shot.png")
touch "$work/pick.txt"

# drive NAME EXPECTED-STATUS: runs the driver on stdin's script, compares its transcript with
# $work/NAME.expected.
drive() {
  local name=$1 status=$2 got
  "$wine_run" "$driver" >"$work/$name.out" 2>"$work/$name.err"
  got=$?
  [ "$got" = "$status" ] || fail "$name: the driver exited with $got, not $status"
  if ! diff -u "$work/$name.expected" "$work/$name.out"; then
    fail "$name: transcript differs"
    cat "$work/$name.err"
  fi
}

# Wine shows a process's command line as its Unix one, so a tag in it finds the test program.
left_running() {
  local try
  for try in $(seq 50); do
    pgrep -f -- "--tag $1" >/dev/null || return 1
    sleep 0.1
  done
  return 0
}

cat >"$work/scenario.expected" <<EOF
exit 300
printed by the program
stdin is empty
exit 0
started
window Driver self-test
main visible
no box
text creator:
  | Driver self-test
  | second line
state apply=shown,disabled browse=shown,enabled target=shown,enabled
lines 2
  | folder $wwork
  | note set by the driver
typed first line
text target: first line
state apply=shown,enabled browse=shown,enabled target=shown,enabled
clicked apply
line first line
typed second
alt a
line second
typed second
click-at 200 250
line click at 200,250
clicked browse
opened $wpick
line chose $wpick
lines 6
  | folder $wwork
  | note set by the driver
  | first line
  | second
  | click at 200,250
  | chose $wpick
screenshot $wshot
close
box Close
  | Close the self-test window?
  | Its list is lost.
pressed no
no box
main visible
clicked exit
box Close
  | Close the self-test window?
  | Its list is lost.
pressed yes
gone
main none
exit 7
EOF
# More script than the driver reads ahead, for a started program that wrongly reads its input.
padding=$(for i in $(seq 300); do echo "# comment line $i, which the driver skips and no program reads"; done)
# A background colour of this run's own, so that a screenshot of another test's window fails.
background=$(printf '20%02x%02x' $(($$ >> 8 & 255)) $(($$ & 255)))
drive scenario 0 <<EOF
# Comments and empty lines are skipped.

env VEMTRA_DRIVER_NOTE=set by the driver
env VEMTRA_DRIVER_BACKGROUND=$background
cd $wwork
run "$wexe" --exit 300
run "$wexe" --print printed by the program
$padding
start "$wexe"
window Vemtra Driver Test
main
nobox
text creator
state
lines
type first line
text target
state
click apply
wait-line first line
type second
alt a
wait-line second
type second
click-at 200 250
wait-line click at 200,250
click browse
open $wpick
wait-line chose $wpick
lines
screenshot $wshot
close
box Close
press no
nobox
main
click exit
box Close
press yes
gone
main
wait-exit
EOF

# The screenshot: a PNG of the whole 420x300 window whose client area shows this run's background
# colour (stored deflate blocks leave the pixels readable as they are).
if [ ! -f "$work/shot.png" ]; then
  fail "no screenshot written"
else
  signature=$(od -An -tx1 -N8 "$work/shot.png" | tr -d ' \n')
  [ "$signature" = 89504e470d0a1a0a ] || fail "screenshot: not a PNG signature: $signature"
  ihdr=$(od -An -tx1 -j8 -N16 "$work/shot.png" | tr -d ' \n')
  [ "$ihdr" = 0000000d49484452000001a40000012c ] || fail "screenshot: IHDR is not 420x300: $ihdr"
  triple="${background:0:2} ${background:2:2} ${background:4:2}"
  pixels=$(od -An -v -tx1 "$work/shot.png" | tr -d '\n' | grep -o "$triple" | wc -l)
  [ "$pixels" -gt 20000 ] || fail "screenshot: only $pixels pixels of the background colour $background"
fi

tag=timeout-$$
cat >"$work/timeout.expected" <<EOF
started
window Driver self-test
FAIL: timed out after 1000 ms waiting for a box "Nothing" (line 4: box Nothing)
EOF
drive timeout 1 <<EOF
timeout 1
start "$wexe" --tag $tag
window Vemtra Driver Test
box Nothing
nobox
EOF
left_running "$tag" && fail "timeout: the test program is still running after the driver failed"

tag=end-$$
cat >"$work/end.expected" <<EOF
started
window Driver self-test
EOF
drive end 0 <<EOF
start "$wexe" --tag $tag
window Vemtra Driver Test
EOF
left_running "$tag" && fail "end: the test program is still running after the script ended"

cat >"$work/unknown.expected" <<EOF
started
FAIL: unknown command "frobnicate" (line 2: frobnicate now)
EOF
tag=unknown-$$
drive unknown 1 <<EOF
start "$wexe" --tag $tag
frobnicate now
started
EOF
left_running "$tag" && fail "unknown: the test program is still running after the driver failed"

[ "$failed" = 0 ] && echo "ui driver self-test passed"
exit $failed
