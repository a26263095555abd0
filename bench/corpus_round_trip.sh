#!/usr/bin/env bash
# Round trips on the real updates that corpus_bench.sh downloaded: for every
# package, one patch from all its older versions to the newest (vemtra-make),
# applied with vemtra-apply to a copy of each older version; the result must
# equal the newest version in contents, and every file the patch changed must
# carry the newest version's time (to the 2 seconds of MS-DOS times; a file
# already equal to the newest is not touched, so it keeps its own). Trees are
# taken as their regular files (the format carries no links). Run
# corpus_bench.sh first.
#   corpus_round_trip.sh [WORK]   (default /tmp/vemtra-corpus-bench)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
work=${1:-/tmp/vemtra-corpus-bench}
build=${VEMTRA_BENCH_TREE_BUILD:-$root/build-bench-corpus-tree}
make=$build/builder/make/vemtra-make apply=$build/app/vemtra-apply
[ -x "$make" ] && [ -x "$apply" ] || { echo "build with corpus_bench.sh first" >&2; exit 2; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

files_only() {  # files_only FROM TO
  mkdir -p "$2"
  (cd "$1" && find . -type f -print0 | tar --null -T - -cf -) | tar -xf - -C "$2"
}
# Every file's name, content checksum and time rounded down to 2 s.
listing() {
  (cd "$1" && find . -type f ! -path './backup/*' -printf '%P %T@\n' | sort |
     while read -r name time; do
       echo "$name $(md5sum <"$name" | cut -c1-32) $(( ${time%.*} / 2 ))"
     done)
}
# The listing of the target with the times of files that the old version
# already held unchanged taken from the newest version.
expected_times() {  # expected_times OLD_LISTING NEW_LISTING
  awk 'NR == FNR { old[$1] = $2; next } { if (old[$1] == $2) $3 = "same"; print }' "$1" "$2"
}

status=0
while IFS=$'\t' read -r name package versions; do
  case "$name" in '#'*|'') continue ;; esac
  IFS=, read -ra list <<<"$versions"
  trees=()
  for v in "${list[@]}"; do
    tree=$work/trees/${package}_${v//:/%3a}
    [ -d "$tree" ] || { echo "$name $v: not downloaded, skipped"; continue 2; }
    files_only "$tree" "$scratch/$name/$v"
    trees+=("$scratch/$name/$v")
  done
  newest=${trees[-1]}
  "$make" -q "${trees[@]}" -o "$scratch/$name.vpt"
  echo "$name: $(stat -c %s "$scratch/$name.vpt") bytes for ${#trees[@]} versions"
  listing "$newest" >"$scratch/newest"
  for old in "${trees[@]:0:${#trees[@]}-1}"; do
    listing "$old" >"$scratch/old"
    expected_times "$scratch/old" "$scratch/newest" >"$scratch/want"
    cp -a "$old" "$scratch/target"
    TMPDIR=$scratch "$apply" "$scratch/$name.vpt" "$scratch/target" >"$scratch/out" 2>&1 || true
    listing "$scratch/target" >"$scratch/got"
    if tail -1 "$scratch/out" | grep -q 'Ok, patch applied successfully.' &&
       expected_times "$scratch/old" "$scratch/got" | diff -q - "$scratch/want" >/dev/null; then
      echo "  from $(basename "$old"): equal to the newest ($(grep -c '(ok)' "$scratch/out") files rebuilt)"
    else
      echo "  from $(basename "$old"): DIFFERS"
      expected_times "$scratch/old" "$scratch/got" | diff - "$scratch/want" | head -6
      status=1
    fi
    rm -rf "$scratch/target"
  done
done <"$root/../shared/corpus.tsv"
exit $status
