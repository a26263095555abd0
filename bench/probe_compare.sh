#!/usr/bin/env bash
# The encoder next to HDiffPatch's hdiffz on identical input: for every PE row
# of bench/windows-corpus.tsv (large rows left out) and each form of the pair
# (raw, absolute and old-relative references), delta_probe writes the pair in
# that form, encodes it and compresses its streams; hdiffz -m-6 -SD
# -c-lzma2-9-16m is run on the same two files, and the side data (compressed)
# added to its size, so that both stand for what the pair costs. Prints a
# line per row and form: our bytes, hdiffz's with the side data, their ratio.
#
#   bench/probe_compare.sh DELTA_PROBE HDIFFZ PE_FOLDER [JOBS]
#
# PE_FOLDER holds NAME_VERSION.bin, each the program of a row's version (the
# file the row names inside its npm package).
set -euo pipefail
probe=$1 hdiffz=$2 pe=$3 jobs=${4:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")" && pwd)

one() {
  local name=$1 from=$2 to=$3 form=$4 probe=$5 hdiffz=$6 pe=$7 work=$8
  local base=$work/$name-$from-$form line packed side
  line=$("$probe" "$pe/${name}_$from.bin" "$pe/${name}_$to.bin" --form "$form" \
    --dump-old "$base.old" --dump-new "$base.new" 2>/dev/null) || { echo "$name $from>$to $form none"; return; }
  "$hdiffz" -m-6 -SD -c-lzma2-9-16m "$base.old" "$base.new" "$base.hd" >/dev/null
  packed=$(grep -o ' packed=[0-9]*' <<<"$line" | cut -d= -f2)
  side=$(grep -o 'side_packed=[0-9]*' <<<"$line" | cut -d= -f2)
  local theirs=$(($(stat -c%s "$base.hd") + side))
  printf '%s %s>%s %s ours=%d hdiffz+side=%d ratio=%.3f\n' "$name" "$from" "$to" "$form" "$packed" "$theirs" \
    "$(bc -l <<<"$packed / $theirs")"
  rm -f "$base".*
}
export -f one

grep -v '^#' "$here/windows-corpus.tsv" | while IFS=$'\t' read -r name _ versions _ large; do
  [ -z "${large:-}" ] || continue
  IFS=, read -ra v <<<"$versions"
  for ((i = 0; i + 1 < ${#v[@]}; i++)); do
    [ -f "$pe/${name}_${v[i]}.bin" ] && [ -f "$pe/${name}_${v[i + 1]}.bin" ] || continue
    cmp -s "$pe/${name}_${v[i]}.bin" "$pe/${name}_${v[i + 1]}.bin" && continue
    for form in raw absolute old-relative; do echo "$name ${v[i]} ${v[i + 1]} $form"; done
  done
done | xargs -P "$jobs" -L 1 bash -c 'one "$@" '"'$probe' '$hdiffz' '$pe' '$work'" _ | sort
