#!/usr/bin/env bash
# The corpus benchmark: builds our programs in Release, makes sure the peer
# tools are there, and runs corpus_bench.py (arguments go to it: --only NAME,
# --no-update, --work FOLDER). Fetches packages and runs for minutes; not
# part of the CI run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 4)"

# The single-file patch maker: a project of its own around the libraries.
encode_build="${VEMTRA_BENCH_BUILD:-$root/build-bench-corpus}"
cmake -S "$here/corpus" -B "$encode_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$encode_build" -j"$jobs" --target encode_file >/dev/null
# vemtra-apply and vemtra-make: the tree itself in Release.
tree_build="${VEMTRA_BENCH_TREE_BUILD:-$root/build-bench-corpus-tree}"
cmake -S "$root" -B "$tree_build" -DCMAKE_BUILD_TYPE=Release -DVEMTRA_TESTS=OFF >/dev/null
cmake --build "$tree_build" -j"$jobs" --target vemtra-apply >/dev/null
make_args=()
if [ -f "$root/builder/make/CMakeLists.txt" ] &&
   cmake --build "$tree_build" -j"$jobs" --target vemtra-make >/dev/null 2>&1; then
  make_args=(--vemtra-make "$tree_build/builder/make/vemtra-make")
else
  echo "corpus_bench: no vemtra-make; the tree rows sum the per-file containers" >&2
fi

missing=()
for tool in bsdiff:bsdiff bspatch:bsdiff xdelta3:xdelta3 zstd:zstd xz:xz-utils dpkg-deb:dpkg apt-get:apt; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
done
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "corpus_bench: installing ${missing[*]}" >&2
  apt-get install -y "${missing[@]}" >/dev/null
fi

exec python3 "$here/corpus_bench.py" --encode-file "$encode_build/encode_file" \
  --vemtra-apply "$tree_build/app/vemtra-apply" "${make_args[@]}" "$@"
