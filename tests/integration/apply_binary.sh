#!/usr/bin/env bash
# Runs the real vemtra-apply: makes a patch of the bundled samples with
# sample-patch, applies it (as a separate container, and appended to a copy of the
# program as a self-applying patch), and compares the result with version 2.
#   apply_binary.sh SAMPLES SAMPLE_PATCH APPLY [EMULATOR]
set -euo pipefail
samples=$1 sample_patch=$2 apply=$3 emulator=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() { if [ -n "$emulator" ]; then "$emulator" "$@"; else "$@"; fi; }
# Windows programs take Windows paths; Wine maps the Linux root to Z:.
path() { if [ -n "$emulator" ]; then echo "Z:${1//\//\\}"; else echo "$1"; fi; }
mkdir -p "$work/temp"
if [ -n "$emulator" ]; then
  # Wine takes the Windows temp folder from its prefix, not from TMP.
  temp=$(run winepath -u "$(run cmd /c echo %TEMP% | tr -d '\r')" | tr -d '\r')
  mkdir -p "$temp"  # a new prefix may not have it yet
  rm -f "$temp"/QVX*.tmp
else
  export TMPDIR=$work/temp
  temp=$work/temp
fi

run "$sample_patch" "$(path "$samples/v1")" "$(path "$samples/v2")" "$(path "$work/demo.vpt")" >/dev/null

check() {  # check FOLDER OUTPUT
  grep -q '^Ok, patch applied successfully.' <(tr -d '\r' <"$2") || { cat "$2"; echo "not applied"; exit 1; }
  diff -r -x backup "$1" "$samples/v2" || { echo "$1 differs from version 2"; exit 1; }
  diff -r "$1/backup/readme.txt" "$samples/v1/readme.txt"
  # Only the applier's own temporary files count (Wine keeps others there).
  if ls "$temp" | grep -q '^QVX'; then ls "$temp"; echo "temp files left in $temp"; exit 1; fi
}

cp -r "$samples/v1" "$work/separate"
run "$apply" "$(path "$work/demo.vpt")" "$(path "$work/separate")" >"$work/out1" </dev/null
check "$work/separate" "$work/out1"

# A self-applying patch: the container appended to a copy of the applier.
ext=${apply##*.}; [ "$ext" = "$apply" ] && ext= || ext=.$ext
cat "$apply" "$work/demo.vpt" >"$work/self$ext"
chmod +x "$work/self$ext"
cp -r "$samples/v1" "$work/embedded"
run "$work/self$ext" "$(path "$work/embedded")" >"$work/out2" </dev/null
check "$work/embedded" "$work/out2"

# Without a container argument, a plain applier shows its usage and exits 1.
set +e
run "$apply" >/dev/null 2>"$work/err"
code=$?
set -e
[ "$code" = 1 ] || { echo "usage exit code $code"; exit 1; }
grep -q 'Commandline usage' "$work/err"
echo "vemtra-apply applied the demo patch, separate and self-applying"
