#!/usr/bin/env bash
# A signed self-applying patch with the console applier as its stub, under
# Wine: signed as publishers ship it (osslsigncode, a throwaway certificate),
# the signature verifies, vemtra-make inspect reads it, and it applies. Then
# the same branded (an icon where the console applier has none, the
# publisher's version information): Windows reads them, and it applies
# unsigned and signed.
#   signed_console.sh VEMTRA_APPLY_EXE VEMTRA_MAKE WINE_RUN SAMPLES READER
set -euo pipefail
applier=$1 make=$2 wine_run=$3 samples=$4 reader=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/signed.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "signed_console: $*"
  exit 1
}
win() { printf 'Z:%s' "${1//\//\\}"; }
# applies PATCH: it brings a copy of version 1 to version 2, leaving no temporary file.
applies() {
  rm -rf "$work/app" "$work/temp"
  cp -r "$samples/v1" "$work/app"
  mkdir "$work/temp"
  # Wine takes the temp folder from the prefix, not from the environment given to it: set in the
  # Windows process through cmd (the work folder's path holds no space or quote).
  "$wine_run" cmd /c "set TMP=$(win "$work/temp")&& set TEMP=$(win "$work/temp")&& $(win "$1") $(win "$work/app")" \
    >"$work/out" 2>"$work/err" </dev/null || { cat "$work/out" "$work/err"; fail "$1 did not apply"; }
  diff -r -x backup "$work/app" "$samples/v2" || fail "$1: the target is not version 2"
  [ -z "$(ls "$work/temp")" ] || fail "$1: temporary files left: $(ls "$work/temp")"
}

"$make" -q --stub "$applier" "$samples/v1" "$samples/v2" -o "$work/unsigned.exe"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=Vemtra test publisher" 2>/dev/null
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -in "$work/unsigned.exe" \
  -out "$work/update.exe" >/dev/null
osslsigncode verify -in "$work/update.exe" -CAfile "$work/cert.pem" >"$work/verify" 2>&1 ||
  { cat "$work/verify"; fail "the signature does not verify"; }

"$make" inspect "$work/update.exe" >"$work/inspect"
grep -q '^signed: [0-9]* bytes of signature follow the container$' "$work/inspect" ||
  { cat "$work/inspect"; fail "inspect does not tell the signature"; }
grep -q '^mode: directory$' "$work/inspect" || fail "inspect does not read the container"

applies "$work/update.exe"
osslsigncode verify -in "$work/update.exe" -CAfile "$work/cert.pem" >/dev/null 2>&1 ||
  fail "the signature no longer verifies after the run"
echo "signed patch: $(stat -c %s "$work/update.exe") bytes, $(($(stat -c %s "$work/update.exe") - \
  $(stat -c %s "$work/unsigned.exe"))) of them the signature; applied"

python3 "$(dirname "$0")/test_icon.py" "$work/app.ico" 32:2040C0
"$make" -q --stub "$applier" --icon "$work/app.ico" --company "Demo Maker" --product-version 3.4.5 \
  "$samples/v1" "$samples/v2" -o "$work/branded.exe"
"$wine_run" "$reader" "$(win "$work/branded.exe")" | tr -d '\r' >"$work/resources"
for line in "file version 3.4.5.0" "CompanyName: Demo Maker" "FileDescription: Vemtra patch applier (console)" \
  "OriginalFilename: branded.exe" "icons: 1" "large icon: 32x32 2040C0"; do
  grep -qxF "$line" "$work/resources" || { cat "$work/resources"; fail "the branded applier lacks \"$line\""; }
done
applies "$work/branded.exe"
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -in "$work/branded.exe" \
  -out "$work/branded-signed.exe" >/dev/null
osslsigncode verify -in "$work/branded-signed.exe" -CAfile "$work/cert.pem" >"$work/verify" 2>&1 ||
  { cat "$work/verify"; fail "the branded patch's signature does not verify"; }
applies "$work/branded-signed.exe"
osslsigncode verify -in "$work/branded-signed.exe" -CAfile "$work/cert.pem" >/dev/null 2>&1 ||
  fail "the branded patch's signature no longer verifies after the run"
echo "branded patch: applied unsigned and signed"
