#!/usr/bin/env bash
# The Windows vemtra-make under Wine writes the same bytes as the native one for the same inputs, in
# the same time zone: on the demo, and on generated versions with every option, NEW's files dated in
# summer and in winter, a read-only and a hidden file among them. The Windows program is given its
# paths in the forms Windows users type (a drive letter with "\" or "/", a final separator, a
# relative path, the "\\?\" form), with -j 1 and -j 4, and finds the applier that --stub win32|win64
# names beside it: bin\ and share\vemtra\ under one prefix, or all in one folder; run from its
# build tree, its build's applier. Both builders
# refuse names that differ only in case and carry a long name alike; inspect lists the same, as
# text and as JSON.
#   make_same_bytes.sh WINDOWS_MAKE NATIVE_MAKE APPLIER ARCH WINE_RUN SAMPLES
# APPLIER is this Windows build's vemtra.exe, ARCH its architecture (i686 or x86_64).
set -euo pipefail
win_make=$(realpath "$1") native_make=$(realpath "$2") applier=$(realpath "$3") arch=$4
wine_run=$(realpath "$5") samples=$(realpath "$6")
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
fail() { echo "make_same_bytes: $*"; exit 1; }
# Central European time with its summer rule, spelt out so that no time zone files are needed.
export TZ=CET-1CEST,M3.5.0,M10.5.0/3
# Wine maps the Linux root to drive Z:.
dos() { local path=${1//\//\\}; echo "Z:$path"; }
win() { "$wine_run" "$win_make" "$@"; }
same() {  # same FILE EXPECTED WHAT
  [ -f "$1" ] || fail "$3: no output"
  cmp "$1" "$2" || fail "$3: the Windows vemtra-make wrote other bytes than the native one"
}
word=win32 && [ "$arch" = x86_64 ] && word=win64

# The demo, plain and with its notes.
"$native_make" -q "$samples/v1" "$samples/v2" -o "$work/demo.vpt"
win -q "$(dos "$samples/v1")" "$(dos "$samples/v2")" -o "$(dos "$work/demo-win.vpt")"
same "$work/demo-win.vpt" "$work/demo.vpt" "the demo"
"$native_make" -q --creator-text "$samples/update-notes.txt" "$samples/v1" "$samples/v2" -o "$work/notes.vpt"
win -q --creator-text "$(dos "$samples/update-notes.txt")" "$(dos "$samples/v1")" "$(dos "$samples/v2")" \
  -o "$(dos "$work/notes-win.vpt")"
same "$work/notes-win.vpt" "$work/notes.vpt" "the demo with its notes"

# put VERSION NAME TIME: the file from stdin, dated.
put() {
  mkdir -p "$(dirname "$work/$1/$2")"
  cat >"$work/$1/$2"
  touch -d "$3" "$work/$1/$2"
}
numbers() { seq "$1" "$2" | sed 's/$/ a line of the program/'; }
summer="2021-07-01 12:00:01" winter="2021-12-01 12:00:00"
numbers 1 20000 | gzip -n | put v1 app.bin "2020-01-02 03:04:05"
numbers 1 21000 | gzip -n | put v2 app.bin "2020-06-02 03:04:05"
numbers 5 22000 | gzip -n | put new app.bin "$summer"
declare -A lines=([v1]=40 [v2]=50 [new]=60)
for v in v1 v2 new; do
  numbers 1 3000 | sed "s/^1234 .*/changed in $v/" | put $v data/table.txt "2020-06-02 03:04:05"
  numbers 1 500 | put $v lib/same.dll "2019-05-05 05:05:05"
  { echo "[install] id=$v-0000"; numbers 1 "${lines[$v]}"; } | put $v config.ini "2020-06-02 03:04:05"
  numbers 1 99 | sed "s/^7 .*/read-only in $v/" | put $v readonly.dat "2020-06-02 03:04:05"
  echo "hidden in $v" | put $v .hidden "2020-06-02 03:04:05"
done
touch -d "$winter" "$work/new/data/table.txt" "$work/new/config.ini"
touch -d "$summer" "$work/new/readonly.dat"
echo "a plugin" | put v2 plugins/extra.dll "2020-06-02 03:04:05"
echo "a better plugin" | put new plugins/extra.dll "$winter"
echo "what is new" | put new docs/whatsnew.txt "$summer"
echo "from before 1980" | put new docs/old.txt "1975-01-01 00:00:00"
chmod a-w "$work"/v*/readonly.dat "$work/new/readonly.dat"
printf 'Demo Software 2.0, caf\xc3\xa9 edition \xc2\xbd\nfrom 1.0 or 1.1\n' >"$work/notes.txt"

# options FOLDER: every option, its files named in FOLDER ("" or ending in a separator).
options() {
  opts=(--creator-text "$1notes.txt" --backup-folder old-files --registry 'Software\Demo' InstallDir
    --optional 'plugins/*.dll' --embed 'docs\*' --exclude config.ini:13:3)
}
options ""
# Every run warns of the file from before 1980: the warnings go to made.err.
(cd "$work" && "$native_make" -q "${opts[@]}" --stub "$applier" v1 v2 new -o every.exe -j 4 2>made.err)
"$native_make" inspect "$work/every.exe" >"$work/inspected"
grep -q 'registry location: HKEY_LOCAL_MACHINE\\Software\\Demo' "$work/inspected" &&
  grep -q 'embedded "docs\\whatsnew.txt"' "$work/inspected" ||
  { cat "$work/inspected"; fail "the patch lacks what the options ask for"; }

# Each form of the paths, from the work folder (relative names) or from elsewhere: what, the folder
# that holds the inputs and the output, what follows the versions' names, the threads.
cd "$work"
z=$(dos "$work")
forms=("relative names|||-j 1" "a drive letter and \\|$z\\||-j 4"
  "a drive letter and /, final separators|${z//\\//}/|/|-j 4" "the \\\\?\\ form|\\\\?\\$z\\||-j 2")
for form in "${forms[@]}"; do
  IFS='|' read -r what in end jobs <<<"$form"
  options "$in"
  rm -f every-win.exe
  win -q "${opts[@]}" --stub "$(dos "$applier")" $jobs "${in}v1$end" "${in}v2$end" "${in}new$end" \
    -o "${in}every-win.exe" 2>made.err || { cat made.err; fail "$what: exit code $?"; }
  same every-win.exe every.exe "$what"
done
# A branded patch (the output's file name is part of its bytes: the same name in two folders). Its
# texts hold characters of no single code page: vemtra-make.exe takes its arguments in UTF-8 from
# the wide command line, whatever the system's code page.
python3 "$(dirname "$0")/test_icon.py" app.ico 16:FF0000 32:00C000
brand=(--icon app.ico --product-name "Demo Søftware" --company "Demo Maker © 2027" --description "Demo update ł€"
  --product-version 2.0.1)
mkdir native-made windows-made
"$native_make" -q "${brand[@]}" --stub "$applier" v1 v2 new -o native-made/update.exe 2>made.err
win -q "${brand[@]}" --stub "$(dos "$applier")" v1 v2 new -o 'windows-made\update.exe' 2>made.err ||
  { cat made.err; fail "a branded patch: exit code $?"; }
same windows-made/update.exe native-made/update.exe "a branded patch"
options ""
win inspect every.exe | tr -d '\r' | tail -n +2 >"$work/inspected-win"
diff <(tail -n +2 "$work/inspected") "$work/inspected-win" || fail "inspect lists otherwise"
"$native_make" inspect --json every.exe >inspected.json
win inspect --json every.exe | tr -d '\r' >inspected-win.json
python3 - inspected.json inspected-win.json <<'PY' || fail "inspect --json lists otherwise"
import json, sys
native, windows = (json.load(open(path, encoding="utf-8")) for path in sys.argv[1:])
for doc in (native, windows):
    doc.pop("file")  # the path as each was given it
assert native == windows and native["entries"], (native, windows)
PY

# --stub WORD: the applier installed beside the Windows vemtra-make.
mkdir -p prefix/bin prefix/share/vemtra zip alone
cp "$win_make" prefix/bin/ && cp "$applier" "prefix/share/vemtra/vemtra-$arch.exe"
cp "$win_make" zip/ && cp "$applier" "zip/vemtra-$arch.exe"
cp "$win_make" alone/
for layout in prefix/bin zip; do
  rm -f every-win.exe
  "$wine_run" "$layout/$(basename "$win_make")" -q "${opts[@]}" --stub $word v1 v2 new -o every-win.exe \
    2>made.err || { cat made.err; fail "--stub $word in $layout"; }
  same every-win.exe every.exe "--stub $word in $layout"
done
# Run from its build tree, where it was built beside this applier: that applier.
rm -f every-win.exe
"$wine_run" "$win_make" -q "${opts[@]}" --stub $word v1 v2 new -o every-win.exe 2>made.err ||
  { cat made.err; fail "--stub $word from the build tree"; }
same every-win.exe every.exe "--stub $word from the build tree"
code=0
"$wine_run" "alone/$(basename "$win_make")" -q --stub $word v1 v2 new -o none.exe 2>error || code=$?
[ $code -eq 2 ] || fail "exit code $code for a missing applier, not 2"
missing="(\"$z\\share\\vemtra\\vemtra-$arch.exe\" does not exist, nor \"$z\\alone\\vemtra-$arch.exe\")"
grep -qF "$missing" error ||
  { cat error; fail "the missing applier's message"; }
[ ! -e none.exe ] || fail "output left behind for a missing applier"

# The same answers to a clash of names in case, beyond ASCII too (Wine lists a Linux folder as it
# is), and the same bytes, without a warning, for a long name (names are carried at any length).
mkdir -p clash/sub && echo x >clash/sub/Read.me && echo y >clash/sub/READ.ME
mkdir -p clash-beyond/Übersicht && echo x >clash-beyond/Übersicht/Ä.txt && echo y >clash-beyond/Übersicht/ä.txt
long=$(printf 'n%.0s' $(seq 205)).txt
mkdir -p long && echo z >"long/$long"
for case in "clash|2|differ only in case" \
  "clash-beyond|2|\"Übersicht\\Ä.txt\" and \"Übersicht\\ä.txt\" differ only in case; Windows would see one file" \
  "long|0|"; do
  IFS='|' read -r tree want text <<<"$case"
  code=0
  "$native_make" -q v1 "$tree" -o native.vpt 2>native.err || code=$?
  [ $code -eq "$want" ] || { cat native.err; fail "$tree: native exit code $code, not $want"; }
  code=0
  win -q v1 "$tree" -o win.vpt 2>win.err || code=$?
  [ $code -eq "$want" ] || { cat win.err; fail "$tree: Windows exit code $code, not $want"; }
  tr -d '\r' <win.err | diff native.err - || fail "$tree: the two builders say otherwise"
  [ "$want" -ne 0 ] || same win.vpt native.vpt "$tree"
  if [ -z "$text" ]; then
    [ ! -s native.err ] || { cat native.err; fail "$tree: a warning"; }
  else
    [ "$(wc -l <native.err)" -eq 1 ] && grep -qF "$text" native.err || { cat native.err; fail "$tree: the line"; }
  fi
done
echo "the Windows vemtra-make ($arch) writes the native builder's bytes"
