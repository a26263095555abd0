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
  rm -rf "$temp"/QVX*.tmp "$temp"/vemtra-run-*
else
  export TMPDIR=$work/temp
  temp=$work/temp
fi

run "$sample_patch" "$(path "$samples/v1")" "$(path "$samples/v2")" "$(path "$work/demo.vpt")" >/dev/null

picture() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum && find . | sort); }
check() {  # check FOLDER OUTPUT
  grep -q '^Ok, patch applied successfully.' <(tr -d '\r' <"$2") || { cat "$2"; echo "not applied"; exit 1; }
  diff -r -x backup "$1" "$samples/v2" || { echo "$1 differs from version 2"; exit 1; }
  diff -r "$1/backup/readme.txt" "$samples/v1/readme.txt"
  # Only the applier's own temporary files and run folders count (Wine keeps others there).
  if ls "$temp" | grep -q '^QVX\|^vemtra-run-'; then ls "$temp"; echo "temp files left in $temp"; exit 1; fi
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

# A target that does not fit: the search finds the software inside it and asks
# on stdin, again after an answer that is neither yes nor no.
mkdir -p "$work/search"
cp -r "$samples/v1" "$work/search/app"
printf 'maybe\ny\n' | run "$apply" "$(path "$work/demo.vpt")" "$(path "$work/search")" \
  >"$work/out3" 2>"$work/err3" || { cat "$work/out3" "$work/err3"; echo "search failed"; exit 1; }
check "$work/search/app" "$work/out3"
asked=$(tr -d '\r' <"$work/err3" | grep -o '(y/n)' | wc -l)
[ "$asked" = 2 ] || { cat "$work/err3"; echo "asked $asked times, not twice"; exit 1; }

if [ -n "$emulator" ]; then
  # The command line exactly as typed, through a batch file (Wine would quote
  # arguments given to it again): a quoted folder with a final backslash is
  # the target, not an escaped quote.
  cp -r "$samples/v1" "$work/App Folder"
  printf '@"%s" "%s" "%s\\"\r\n' "$(path "$apply")" "$(path "$work/demo.vpt")" "$(path "$work/App Folder")" \
    >"$work/typed.bat"
  run cmd /c "$(path "$work/typed.bat")" >"$work/out5" </dev/null ||
    { cat "$work/out5"; echo "the typed command line failed"; exit 1; }
  check "$work/App Folder" "$work/out5"
  # A target beyond ASCII: the applier takes its command line in UTF-8, whatever the code page (1252
  # here), so "é" names the folder it names, and "ł", which that code page lacks, never a look-alike
  # of it ("ł" is no "l": "zloty" stays as it was, and "złoty" does not exist).
  cp -r "$samples/v1" "$work/Café"
  run "$apply" "$(path "$work/demo.vpt")" "$(path "$work/Café")" >"$work/out7" </dev/null ||
    { cat "$work/out7"; echo "the target with an accent failed"; exit 1; }
  check "$work/Café" "$work/out7"
  cp -r "$samples/v1" "$work/zloty"
  picture "$work/zloty" >"$work/zloty-before"
  code=0
  run "$apply" --no "$(path "$work/demo.vpt")" "$(path "$work/złoty")" >"$work/out8" 2>&1 </dev/null || code=$?
  [ "$code" != 0 ] || { cat "$work/out8"; echo "a target with no name in the code page applied"; exit 1; }
  picture "$work/zloty" | diff "$work/zloty-before" - || { echo "the look-alike folder was patched"; exit 1; }
  # A self-applying patch in a folder named beyond the code page (a download folder under a user name
  # of another language) finds itself.
  mkdir -p "$work/złoty downloads"
  cp "$work/self$ext" "$work/złoty downloads/"
  cp -r "$samples/v1" "$work/from-downloads"
  run "$work/złoty downloads/self$ext" "$(path "$work/from-downloads")" >"$work/out9" </dev/null ||
    { cat "$work/out9"; echo "a self-applying patch in a folder without a name in the code page failed"; exit 1; }
  check "$work/from-downloads" "$work/out9"
fi

# --check: the search and the test pass only, the exit code telling whether the
# patch would apply; the target and the temp folder stay byte for byte as they were.
with_check_temp() {  # with_check_temp ARGS...: vemtra-apply ARGS with $check_temp as its temp folder
  if [ -n "$emulator" ]; then
    # The prefix's own temp folder is shared with tests running at the same time.
    local quoted="" arg
    for arg in "$@"; do quoted+=" \"$arg\""; done
    printf '@set TMP=%s\r\n@set TEMP=%s\r\n@"%s"%s\r\n@exit /b %%ERRORLEVEL%%\r\n' \
      "$(path "$check_temp")" "$(path "$check_temp")" "$(path "$apply")" "$quoted" >"$work/check.bat"
    run cmd /c "$(path "$work/check.bat")" </dev/null
  else
    TMPDIR=$check_temp run "$apply" "$@" </dev/null
  fi
}
check_mode() {  # check_mode FOLDER EXPECTED_CODE [LINE...]: a check of FOLDER
  local folder=$1 expected=$2 code=0
  shift 2
  picture "$check_temp" >"$work/temp-before"
  [ -d "$folder" ] && picture "$folder" >"$work/target-before"
  with_check_temp --check --no "$(path "$work/demo.vpt")" "$(path "$folder")" >"$work/check-out" 2>&1 || code=$?
  [ "$code" = "$expected" ] || { cat "$work/check-out"; echo "--check of $folder: exit code $code"; exit 1; }
  for line in "$@"; do
    grep -qxF "$line" <(tr -d '\r' <"$work/check-out") || { cat "$work/check-out"; echo "no line $line"; exit 1; }
  done
  picture "$check_temp" | diff "$work/temp-before" - || { echo "--check of $folder changed the temp folder"; exit 1; }
  if [ -d "$folder" ]; then
    picture "$folder" | diff "$work/target-before" - || { echo "--check changed $folder"; exit 1; }
  fi
}
check_temp=$work/check-temp
mkdir -p "$check_temp/vemtra-run-7" && echo "an ended run's file" >"$check_temp/vemtra-run-7/QVX0.tmp"
cp -r "$samples/v1" "$work/checked"
check_mode "$work/checked" 0
check_mode "$work/separate" 0  # already updated
echo "changed by the user" >>"$work/checked/readme.txt"
check_mode "$work/checked" 3 'In the way: "readme.txt" (changed)'
check_mode "$work/missing" 3
# An apply in that temp folder removes the ended run's folder that the checks left.
cp -r "$samples/v1" "$work/after-checks"
with_check_temp "$(path "$work/demo.vpt")" "$(path "$work/after-checks")" >"$work/out6" 2>&1
check "$work/after-checks" "$work/out6"
[ ! -e "$check_temp/vemtra-run-7" ] || { echo "the apply did not work in $check_temp"; exit 1; }

# --help: the console applier's own usage on stdout, exit code 0.
run "$apply" --help >"$work/help" 2>"$work/err4" || { echo "--help exit code $?"; exit 1; }
grep -q '^Usage: vemtra-apply \[--yes|--no\] CONTAINER \[TARGET\]' <(tr -d '\r' <"$work/help") ||
  { cat "$work/help"; echo "no help on stdout"; exit 1; }
[ ! -s "$work/err4" ] || { cat "$work/err4"; echo "help wrote to stderr"; exit 1; }

# Without a container argument, a plain applier shows its usage and exits 1.
set +e
run "$apply" >/dev/null 2>"$work/err"
code=$?
set -e
[ "$code" = 1 ] || { echo "usage exit code $code"; exit 1; }
grep -q 'Commandline usage' "$work/err"
echo "vemtra-apply applied the demo patch, separate, self-applying and found by a search"
