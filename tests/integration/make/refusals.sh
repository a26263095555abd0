#!/usr/bin/env bash
# Every refusal of vemtra-make, from a table: the exit code (1 for the command line, 2 for the
# inputs), one line on the error stream naming what is wrong, nothing on the output stream and no
# output file left. Run on the native builder, and on the Windows one under Wine (WINE_RUN given):
# the same arguments (relative paths) give the same lines.
#   refusals.sh MAKE [WINE_RUN]
set -euo pipefail
make=$(realpath "$1") wine_run=${2:+$(realpath "$2")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "refusals: $*"; exit 1; }
run() { if [ -n "$wine_run" ]; then "$wine_run" "$make" "$@"; else "$make" "$@"; fi; }
cd "$work"
mkdir -p v1/sub v2/sub out
printf 'the old readme, 56 bytes long: a line of text for a test\n' | head -c 56 >v1/readme.txt
printf 'the new readme, 56 bytes long: a line of text for a test\n' | head -c 56 >v2/readme.txt
echo "old b" >v1/sub/b.txt
echo "new b" >v2/sub/b.txt
printf 'Update 2.0 \xe2\x80\x94 for everyone\n\xc2\xa9 2027 Maker\nonly 5 \xe2\x82\xac\n' >notes.txt
printf 'MZ and nothing of a program' >dos.exe
echo "no patch" >nopatch.vpt
# Trees that NEW cannot be: a file in the backup folder, the applier's lock file, no file at all,
# and versions the applier cannot tell apart.
mkdir -p backup/Backup lock empty/sub same
echo z >backup/a.txt && echo z >backup/Backup/a.txt
echo z >lock/a.txt && : >lock/.Vemtra-Lock
cp -r v2/. same/
head -c 1001 /dev/zero | tr '\0' 'x' >long.txt
printf 'ok\n\xc3' >cut.txt
# Names beyond ASCII: two that Windows sees as one, one that a
# --no-compress container cannot carry; natively, a device name (which Windows opens as the
# device), bytes that are no UTF-8 and a control character (Wine lists neither name as it is).
mkdir -p clash device german bytes control
echo z >clash/Ä.txt && echo z >clash/ä.txt
echo z >device/Con.Übersicht
echo z >german/Über.txt
echo z >"bytes/caf$(printf '\xe9').txt"
echo z >"control/a$(printf '\x7f')b.txt"

# what|exit code|the line's text (a part of it)|arguments
cases=(
  "no output|1|-o OUTPUT is missing (vemtra-make --help shows the usage)|v1 v2"
  "unknown option|1|unknown option --frobnicate|--frobnicate v1 v2 -o out/p.vpt"
  "registry root|1|must be the key path below HKEY_LOCAL_MACHINE, without that root|--registry HKLM/Software/X Dir v1 v2 -o out/p.vpt"
  "backup folder outside|1|--backup-folder \"../up\" has the part \"..\"|--backup-folder ../up v1 v2 -o out/p.vpt"
  "exclude form|1|--exclude takes FILE:START:LENGTH, not \"readme.txt:4\"|--exclude readme.txt:4 v1 v2 -o out/p.vpt"
  "effort|1|--effort must be a number from 1 to 9, not \"10\"|--effort 10 v1 v2 -o out/p.vpt"
  "threads|1|-j must be a number from 1 to 1024, not \"0\"|-j 0 v1 v2 -o out/p.vpt"
  "value for a flag|1|--quiet takes no value|--quiet=yes v1 v2 -o out/p.vpt"
  "registry twice|1|--registry is given twice|--registry a b --registry c d v1 v2 -o out/p.vpt"
  "exclude twice|1|--exclude names \"README.TXT\" twice|--exclude readme.txt:1:2 --exclude README.TXT:5:6 v1 v2 -o out/p.vpt"
  "inspect of two files|1|inspect takes one container file|inspect a b"
  "missing OLD|2|\"none\" does not exist|none v2 -o out/p.vpt"
  "NEW as OLD|2|NEW \"v2\" is also given as OLD \"v2\"|v2 v2 -o out/p.vpt"
  "exclude of no file|2|--exclude names \"c.txt\", which is no file of NEW|--exclude c.txt:1:2 v1 v2 -o out/p.vpt"
  "exclude past the end|2|--exclude \"readme.txt:0:400\" ends at byte 400, past the end of \"v1SEPreadme.txt\", which is 56 bytes long|--exclude readme.txt:0:400 v1 v2 -o out/p.vpt"
  "exclude starting past the end|2|--exclude starts at 100, past the end of|--exclude readme.txt:100:2 v1 v2 -o out/p.vpt"
  "exclude of a file carried whole|2|which is carried whole|--embed readme.txt --exclude readme.txt:1:2 v1 v2 -o out/p.vpt"
  "embed in a single-file patch|2|--embed needs folders|--embed * v1/readme.txt v2/readme.txt -o out/p.vpt"
  "file and folder|2|readme.txt\" is a file but NEW \"v2\" is a folder|v1/readme.txt v2 -o out/p.vpt"
  "file in the backup folder|2|lies inside the backup folder \"backup\"|v1 backup -o out/p.vpt"
  "the applier's lock file|2|Lock\", a name the applier keeps for its own files|v1 lock -o out/p.vpt"
  "NEW without files|2|NEW \"empty\" holds no file|v1 empty -o out/p.vpt"
  "OLD equal to NEW|2|OLD \"same\" is the same as NEW: there is nothing to patch|v1 same v2 -o out/p.vpt"
  "stub missing|2|the stub \"nostub\" is no file|--stub nostub v1 v2 -o out/p.vpt"
  "stub of text|2|the stub \"notes.txt\" is no applier of Vemtra's: a text file|--stub notes.txt v1 v2 -o out/p.vpt"
  "stub of no program|2|the stub \"dos.exe\" is no applier of Vemtra's: a DOS program or a damaged Windows program|--stub dos.exe v1 v2 -o out/p.vpt"
  "creator text|2|creator text: 3 characters have no place in code page 437: U+2014 '—' in line 1, column 12; U+00A9 '©' in line 2, column 1; U+20AC '€' in line 3, column 8|--creator-text notes.txt v1 v2 -o out/p.vpt"
  "creator text too long|2|creator text: 1001 bytes in code page 437, at most 1000|--creator-text long.txt v1 v2 -o out/p.vpt"
  "creator text cut|2|creator text: malformed UTF-8 in line 2 (byte 4 of the file)|--creator-text cut.txt v1 v2 -o out/p.vpt"
  "creator text missing|2|cannot read the creator text \"none.txt\"|--creator-text none.txt v1 v2 -o out/p.vpt"
  "output in a missing folder|2|cannot create \"none/p.vpt\": |v1 v2 -o none/p.vpt"
  "output a folder|2|the output \"out\" is a folder|v1 v2 -o out"
  "output inside an input|2|the output \"v2/p.vpt\" lies inside the input folder \"v2\"|v1 v2 -o v2/p.vpt"
  "inspect of no patch|2|unreadable or not a patchfile.|inspect nopatch.vpt"
  "names alike but for case|2|\"Ä.txt\" and \"ä.txt\" differ only in case; Windows would see one file|v1 clash -o out/p.vpt"
  "a name beyond ASCII, --no-compress|2|the name \"Über.txt\" holds \"Ü\", beyond ASCII: a --no-compress container keeps to the classic names that other readers know (a compressed one carries names in UTF-8, of any length)|--no-compress v1 german -o out/p.vpt"
  "a backup folder beyond ASCII, --no-compress|1|--backup-folder \"Sicherung-Ä\" holds \"Ä\", beyond ASCII|--no-compress --backup-folder Sicherung-Ä v1 v2 -o out/p.vpt"
)
if [ -z "$wine_run" ]; then
  cases+=(
    "a device name beyond ASCII|2|has the part \"Con.Übersicht\", a device name on Windows|v1 device -o out/p.vpt"
    "a name that is no UTF-8|2|the name of \"bytesSEPcaf$(printf '\xe9').txt\" holds the byte 0xE9, which is no UTF-8 text|v1 bytes -o out/p.vpt"
    "a control character|2|the name of \"controlSEPa$(printf '\x7f')b.txt\" holds the control character U+007F|v1 control -o out/p.vpt"
  )
fi
sep=/ && [ -n "$wine_run" ] && sep='\'
failed=0
set -f  # the arguments are split at spaces, never expanded
miss() { cat err; echo "refusals: $*"; failed=1; }
for row in "${cases[@]}"; do
  IFS='|' read -r what want text args <<<"$row"
  text=${text//SEP/$sep}
  code=0
  # shellcheck disable=SC2086  # split at spaces: no argument holds one
  run $args >stdout 2>stderr </dev/null || code=$?
  tr -d '\r' <stderr >err
  [ "$code" -eq "$want" ] || miss "$what: exit code $code, not $want"
  [ "$(wc -l <err)" -eq 1 ] && grep -q '^vemtra-make: ' err && grep -qF -- "$text" err ||
    miss "$what: the line, not: $text"
  [ ! -s stdout ] || { cat stdout; miss "$what: output on stdout"; }
  if compgen -G 'out/*' >/dev/null || compgen -G 'v2/p.vpt*' >/dev/null; then
    ls out v2
    miss "$what: output left"
    rm -f out/* v2/p.vpt*
  fi
done
[ "$failed" = 0 ] || fail "some refusals differ"

# What the table refuses is accepted in its right form: "/" in the registry key is stored as "\".
run -q --registry Software/Maker/App "" v1 v2 -o out/p.vpt </dev/null || fail "the registry key with /"
run inspect out/p.vpt </dev/null | tr -d '\r' >listed
grep -qxF 'registry location: HKEY_LOCAL_MACHINE\Software\Maker\App, value (default)' listed ||
  { cat listed; fail "the registry key as stored"; }
echo "vemtra-make refused each of ${#cases[@]} inputs with its one line"
