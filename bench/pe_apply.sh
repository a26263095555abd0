#!/usr/bin/env bash
# The apply of the Windows executable rows, raw against patched as code, in
# one run each (bench/decode_bench.cpp --pe): RebuildFile in process, the
# native vemtra-apply and, when the cross builds are given, vemtra-apply.exe
# of each architecture under Wine.
#   pe_apply.sh BUILD [WIN32_BUILD WIN64_BUILD] [-- decode_bench options]
# Needs WINEPREFIX for the Windows appliers.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build=$1
shift
applies=(--apply "vemtra-apply=$build/app/vemtra-apply")
if [ $# -ge 2 ] && [ "$1" != "--" ]; then
  for arch in i686:$1 x86_64:$2; do
    exe="${arch#*:}/appliers/app/vemtra-apply.exe"
    [ -f "$exe" ] || exe="${arch#*:}/app/vemtra-apply.exe"
    applies+=(--apply "${arch%%:*}.exe=bash $here/wine_apply.sh $exe")
  done
  shift 2
fi
[ "${1:-}" != "--" ] || shift
trees=/work/bench-work/trees/npm
while IFS=$'\t' read -r row _ versions file size; do
  case "$row" in "#"* | "") continue ;; esac
  [ "${size:-}" != large ] || continue
  IFS=, read -r -a v <<<"$versions"
  [ "${#v[@]}" -ge 2 ] || continue
  old="$trees/${row}_${v[-2]}/$file" new="$trees/${row}_${v[-1]}/$file"
  [ -f "$old" ] && [ -f "$new" ] || continue
  echo "=== $row ${v[-2]} -> ${v[-1]}"
  "$build/bench/decode_bench" --pe "$old" "$new" "${applies[@]}" "$@" | sed -n '/^apply /,$p' || echo "(a row failed)"
done <"$here/windows-corpus.tsv"
