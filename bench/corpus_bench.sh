#!/usr/bin/env bash
# The corpus benchmark: builds our programs in Release, makes sure the peer
# tools are there, and runs corpus_bench.py (arguments go to it: --only NAME,
# --no-update, --work FOLDER, --corpus FILE, --windows FILE, --large,
# --apply-runs N, --strace-runs N). Fetches Debian and npm packages and runs
# for minutes (one process at a time, the builds on at most 4 cores); not
# part of the CI run.
#
# --compare-commit REV also builds vemtra-apply and vemtra-make of another
# commit (its tree exported with git archive into the work folder, built
# there once per commit), so the tree rows show the apply of both builds side
# by side.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 4)"
[ "$jobs" -le 4 ] || jobs=4

args=()
compare=""
work="${VEMTRA_BENCH_WORK:-/tmp/vemtra-corpus-bench}"
while [ $# -gt 0 ]; do
  case "$1" in
    --compare-commit) [ $# -ge 2 ] || { echo "corpus_bench: --compare-commit takes a commit" >&2; exit 1; }
                      compare="$2"; shift 2; continue ;;
    --compare-commit=*) compare="${1#*=}"; shift; continue ;;
    --work) [ $# -ge 2 ] && work="$2" ;;
    --work=*) work="${1#*=}" ;;
  esac
  args+=("$1")
  shift
done

missing=()
for tool in bsdiff:bsdiff bspatch:bsdiff xdelta3:xdelta3 zstd:zstd xz:xz-utils dpkg-deb:dpkg apt-get:apt \
            strace:strace npm:npm; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
done
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "corpus_bench: installing ${missing[*]}" >&2
  apt-get install -y "${missing[@]}" >/dev/null
fi

# vemtra-apply and vemtra-make of the tree at SOURCE, in Release, in BUILD.
build_tree() {
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DVEMTRA_TESTS=OFF -DVEMTRA_WINDOWS_APPLIERS=OFF >/dev/null
  cmake --build "$2" -j"$jobs" --target vemtra-apply vemtra-make >/dev/null
}

# The single-file patch maker: a project of its own around the libraries.
encode_build="${VEMTRA_BENCH_BUILD:-$root/build-bench-corpus}"
cmake -S "$here/corpus" -B "$encode_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$encode_build" -j"$jobs" --target encode_file >/dev/null
tree_build="${VEMTRA_BENCH_TREE_BUILD:-$root/build-bench-corpus-tree}"
build_tree "$root" "$tree_build"
label="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo tree)"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  label="$label+"
fi
tree_args=(--vemtra-apply "$tree_build/app/vemtra-apply" --vemtra-make "$tree_build/builder/make/vemtra-make"
           --label "$label")

if [ -n "$compare" ]; then
  commit="$(git -C "$root" rev-parse --verify --quiet "$compare^{commit}")" ||
    { echo "corpus_bench: --compare-commit $compare names no commit" >&2; exit 1; }
  short="$(git -C "$root" rev-parse --short "$commit")"
  at="$work/compare/$commit"
  if [ ! -f "$at/source/CMakeLists.txt" ]; then
    rm -rf "$at/source.partial"
    mkdir -p "$at/source.partial"
    git -C "$root" archive "$commit" | tar -x -C "$at/source.partial"
    mv "$at/source.partial" "$at/source"
  fi
  echo "corpus_bench: building $short in $at/build" >&2
  build_tree "$at/source" "$at/build"
  tree_args+=(--compare-apply "$at/build/app/vemtra-apply" --compare-make "$at/build/builder/make/vemtra-make"
              --compare-label "$short")
fi

exec python3 "$here/corpus_bench.py" --encode-file "$encode_build/encode_file" "${tree_args[@]}" "${args[@]}"
