#!/usr/bin/env bash
# Builds the decoding benchmark in Release and runs it; arguments go to the
# benchmark (--size MB, --runs N, --dir FOLDER, --no-peers).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${VEMTRA_BENCH_BUILD:-$here/../build-bench}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 4)" --target decode_bench >/dev/null
"$build/decode_bench" "$@"
