#!/usr/bin/env bash
# Runs the real programs: vemtra-make builds self-applying patches from
# generated versions with --stub APPLY (the console applier, native or a
# Windows build), and each patch, run (under EMULATOR when given) on a copy
# of every older version, must leave NEW's files there with NEW's file times
# (to the 2 seconds of MS-DOS times), the files only the older version has
# left alone, and no temporary file behind.
#   make_binary.sh MAKE APPLY [EMULATOR]
set -euo pipefail
make=$1 apply=$2 emulator=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() { if [ -n "$emulator" ]; then "$emulator" "$@"; else "$@"; fi; }
# Windows programs take Windows paths; Wine maps the Linux root to Z:.
path() { if [ -n "$emulator" ]; then echo "Z:${1//\//\\}"; else echo "$1"; fi; }
fail() { echo "make_binary: $*"; exit 1; }
mkdir -p "$work/temp"
export TMPDIR=$work/temp
if [ -n "$emulator" ]; then
  # Wine takes the Windows temp folder from its prefix, not from TMP (and a
  # Wine that is still starting may not expand %TEMP% yet).
  for try in 1 2 3; do
    temp=$(run winepath -u "$(run cmd /c echo %TEMP% | tr -d '\r')" | tr -d '\r')
    [ -n "$temp" ] && break
    sleep 1
  done
  [ -n "$temp" ] || fail "cannot find Wine's temp folder"
  mkdir -p "$temp"  # a new prefix may not have it yet
  rm -rf "$temp"/QVX*.tmp "$temp"/vemtra-run-*
else
  temp=$work/temp
fi

# put VERSION NAME TIME: the file from stdin, dated.
put() {
  mkdir -p "$(dirname "$work/$1/$2")"
  cat >"$work/$1/$2"
  touch -d "$3" "$work/$1/$2"
}
numbers() { seq "$1" "$2" | sed 's/$/ a line of the program/'; }
numbers 1 20000 | gzip -n | put v1 app.bin "2020-01-02 03:04:05"
numbers 1 21000 | gzip -n | put v2 app.bin "2020-06-02 03:04:05"
numbers 5 22000 | gzip -n | put new app.bin "2021-01-02 03:04:07"
numbers 1 3000 | put v1 data/table.txt "2020-01-02 03:04:05"
numbers 1 3000 | sed 's/^1234 .*/changed/' | put v2 data/table.txt "2020-06-02 03:04:05"
numbers 1 3100 | sed 's/^1234 .*/changed again/' | put new data/table.txt "2021-01-02 03:04:06"
for v in v1 v2 new; do numbers 1 500 | put $v lib/same.dll "2019-05-05 05:05:05"; done
echo "only in the first version" | put v1 old-only.txt "2020-01-02 03:04:05"
echo "a plugin" | put v2 plugins/plugin.dll "2020-06-02 03:04:05"
echo "a better plugin" | put new plugins/plugin.dll "2021-01-02 03:04:08"
echo "what is new" | put new docs/whatsnew.txt "2021-01-02 03:04:09"
printf 'Demo Software 2.0\nfrom 1.0 or 1.1\n' >"$work/notes.txt"

ext=${apply##*.}; [ "$ext" = "$apply" ] && ext= || ext=.$ext
self=$work/self$ext
"$make" --stub "$apply" --creator-text "$work/notes.txt" "$work/v1" "$work/v2" "$work/new" -o "$self" >"$work/made"
[ -x "$self" ] || fail "the self-applying patch lost the stub's run bit"
"$make" inspect "$self" >"$work/inspected"
grep -q "appended to $(stat -c %s "$apply") bytes" "$work/inspected" || { cat "$work/inspected"; fail "inspect"; }
grep -q '^  | from 1.0 or 1.1$' "$work/inspected" || { cat "$work/inspected"; fail "creator text"; }
# inspect --json: one JSON document that says what the listing says.
"$make" inspect --json "$self" >"$work/inspected.json"
python3 - "$work/inspected.json" "$work/inspected" "$(stat -c %s "$apply")" <<'PY' || fail "inspect --json"
import json, re, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
text = open(sys.argv[2], encoding="utf-8").read()
assert doc["stubSize"] == int(sys.argv[3]), doc["stubSize"]
assert doc["creatorText"]["lines"] == ["Demo Software 2.0", "from 1.0 or 1.1"], doc["creatorText"]
assert doc["mode"] == "directory" and doc["registry"] is None and doc["backupFolder"] == "backup"
listed = re.findall(r'^(patched|embedded) "([^"]*)": size (\d+), crc (0x[0-9A-F]{8})', text, re.M)
got = [(e["kind"], e["name"], str(e["size"]), e["crc"]) for e in doc["entries"]]
assert listed and got == listed, (got, listed)
variants = re.findall(r"^  variant \d+: size (\d+)", text, re.M)
assert [str(v["size"]) for e in doc["entries"] if e["kind"] == "patched" for v in e["variants"]] == variants
PY

# check RESULT OLDER [NEW]: RESULT holds NEW's files with NEW's times,
# OLDER's other files unchanged, and nothing else outside the backup folder.
check() {
  local result=$1 older=$2 new=${3:-$work/new} f
  while IFS= read -r f; do
    cmp -s "$new/$f" "$result/$f" || fail "$result/$f differs from NEW"
    local want got
    want=$(stat -c %Y "$new/$f"); got=$(stat -c %Y "$result/$f")
    [ $((got / 2)) -eq $((want / 2)) ] || fail "$result/$f is dated $got, NEW's file $want"
  done < <(cd "$new" && find . -type f)
  while IFS= read -r f; do
    [ -f "$new/$f" ] || cmp -s "$older/$f" "$result/$f" || fail "$result/$f is neither NEW's nor left alone"
  done < <(cd "$result" && find . -type f -not -path './backup/*')
  if ls "$temp" | grep -q '^QVX\|^vemtra-run-'; then ls "$temp"; fail "temp files left in $temp"; fi
}

for v in v1 v2; do
  cp -a "$work/$v" "$work/target-$v"
  run "$self" "$(path "$work/target-$v")" >"$work/out-$v" </dev/null || { cat "$work/out-$v"; fail "$v: not applied"; }
  grep -q '^Ok, patch applied successfully.' <(tr -d '\r' <"$work/out-$v") || { cat "$work/out-$v"; fail "$v: not applied"; }
  check "$work/target-$v" "$work/$v"
done

# From one OLD version, files of NEW without an old file of their name are
# rebuilt from old files of other names: y/lib.txt from x/lib.txt, whose own
# entry comes first and moves it into the backup folder, a/core.txt from
# z/core.txt before its entry replaces it. A second run finds them updated.
numbers 1 6000 | put one x/lib.txt "2020-01-02 03:04:05"
numbers 1 6000 | sed 's/^100 .*/changed/' | put renew x/lib.txt "2021-01-02 03:04:06"
numbers 1 6000 | sed 's/^5000 .*/moved/' | put renew y/lib.txt "2021-01-02 03:04:06"
numbers 7 6100 | put one z/core.txt "2020-01-02 03:04:05"
numbers 7 6100 | sed 's/^200 .*/changed/' | put renew z/core.txt "2021-01-02 03:04:06"
numbers 7 6100 | sed 's/^3000 .*/copied/' | put renew a/core.txt "2021-01-02 03:04:06"
renamed=$work/renamed$ext
"$make" -q --stub "$apply" "$work/one" "$work/renew" -o "$renamed"
"$make" inspect "$renamed" >"$work/inspected-renamed"
for source in 'x\\lib.txt' 'z\\core.txt'; do
  grep -q "from \"$source\"" "$work/inspected-renamed" || { cat "$work/inspected-renamed"; fail "no variant from $source"; }
done
cp -a "$work/one" "$work/target-one"
for round in first second; do
  run "$renamed" "$(path "$work/target-one")" >"$work/out-one" </dev/null || { cat "$work/out-one"; fail "renamed: $round run"; }
  tr -d '\r' <"$work/out-one" >"$work/out-one.txt"
  check "$work/target-one" "$work/one" "$work/renew"
done
for name in 'y\\lib.txt' 'a\\core.txt'; do
  grep -q "^Patching file \"$name\": (ok, already updated)" "$work/out-one.txt" || { cat "$work/out-one.txt"; fail "$name: not already updated"; }
done
cmp -s "$work/one/x/lib.txt" "$work/target-one/backup/x/lib.txt" || fail "x/lib.txt is not kept in the backup folder"

# A single-file patch, self-applying too.
"$make" -q --stub "$apply" "$work/v1/app.bin" "$work/v2/app.bin" "$work/new/app.bin" -o "$work/single$ext"
for v in v1 v2; do
  cp -a "$work/$v/app.bin" "$work/single-$v.bin"
  run "$work/single$ext" "$(path "$work/single-$v.bin")" >"$work/out-single" </dev/null || { cat "$work/out-single"; fail "single file from $v"; }
  cmp -s "$work/single-$v.bin" "$work/new/app.bin" || fail "single file from $v differs from NEW"
done
echo "vemtra-make made self-applying patches that the applier applied from every older version"
