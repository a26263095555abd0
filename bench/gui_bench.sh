#!/usr/bin/env bash
# The GUI benchmark: one patch of many small files applied under Wine by the
# GUI applier (vemtra.exe) and by the Windows console applier
# (vemtra-apply.exe), alternated, each from a fresh copy of the old version.
# The GUI run is driven by the UI driver on a private Xvfb display: started,
# waited for until Apply is hidden (a successful run hides it; the wait sends
# the program no message), closed. Both times are wall times of the whole
# program run, Wine's process start included; the row is the medians and
# their ratio.
#   bench/gui_bench.sh [--win BUILD] [--make VEMTRA_MAKE] [--files N] [--runs N] [--work FOLDER]
# BUILD is a Windows build (default build-win32) with vemtra.exe,
# vemtra-apply.exe and vemtra-ui-driver.exe built; VEMTRA_MAKE the native
# vemtra-make (default build-native/builder/make/vemtra-make).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=$root/build-win32 make=$root/build-native/builder/make/vemtra-make files=1500 runs=3
work=${TMPDIR:-/tmp}/vemtra-gui-bench
while [ $# -gt 0 ]; do
  case $1 in
    --win) win=$(cd "$2" && pwd); shift 2 ;;
    --make) make=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 1 ;;
  esac
done
gui=$win/app/vemtra.exe console=$win/app/vemtra-apply.exe driver=$win/tests/win32/vemtra-ui-driver.exe
for program in "$gui" "$console" "$driver" "$make"; do
  [ -x "$program" ] || [ -f "$program" ] || { echo "missing $program" >&2; exit 1; }
done
wine_run=$root/tests/win32/wine-run.sh
export VEMTRA_WINEPREFIX=$work/prefix
rm -rf "$work/v1" "$work/v2" "$work/target" "$work/temp"
mkdir -p "$work/temp"
trap '"$wine_run" --cleanup >/dev/null 2>&1 || true' EXIT
win_path() { printf 'Z:%s' "${1//\//\\}"; }

# The two versions: N files of a few hundred bytes in folders of 100, each
# changed in one line.
python3 - "$work" "$files" <<'EOF'
import os, random, sys
work, files = sys.argv[1], int(sys.argv[2])
for n in range(files):
    r = random.Random(n)
    lines = [" ".join(f"w{r.randrange(10**6)}" for _ in range(8)) for _ in range(6)]
    for version in ("v1", "v2"):
        if version == "v2":
            lines[n % 6] = f"changed line of file {n}"
        path = os.path.join(work, version, f"dir{n // 100:02d}", f"file{n:04d}.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
EOF
"$make" -q "$work/v1" "$work/v2" -o "$work/patch.vpt"
"$wine_run" --setup >/dev/null

fresh_target() {
  rm -rf "$work/target" "$work/temp"/*
  cp -r "$work/v1" "$work/target"
}
applied() {  # the target holds version 2, its old files in the backup folder
  diff -r -x backup "$work/target" "$work/v2" >/dev/null || { echo "$1: the target is not version 2" >&2; exit 1; }
}
now() { date +%s.%N; }

run_console() {
  fresh_target
  local t0 t1
  t0=$(now)
  "$wine_run" "$console" "$(win_path "$work/patch.vpt")" "$(win_path "$work/target")" >"$work/console.out" \
    </dev/null 2>&1 || { cat "$work/console.out" >&2; exit 1; }
  t1=$(now)
  applied vemtra-apply.exe
  echo "$t1 - $t0" | bc
}

run_gui() {
  fresh_target
  cat >"$work/script" <<EOF
env TMP=$(win_path "$work/temp")
env TEMP=$(win_path "$work/temp")
timeout 600
deadline 900
start "$(win_path "$gui")" "$(win_path "$work/patch.vpt")" "$(win_path "$work/target")"
window
wait-hidden apply
close
wait-exit
EOF
  local t0 t1
  t0=$(now)
  "$wine_run" "$driver" <"$work/script" >"$work/gui.out" 2>&1 || { cat "$work/gui.out" >&2; exit 1; }
  t1=$(now)
  grep -qx 'exit 0' <(tr -d '\r' <"$work/gui.out") || { cat "$work/gui.out" >&2; exit 1; }
  applied vemtra.exe
  echo "$t1 - $t0" | bc
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
console_times=() gui_times=()
for run in $(seq "$runs"); do
  console_times+=("$(run_console)")
  gui_times+=("$(run_gui)")
  echo "run $run: vemtra-apply.exe ${console_times[-1]} s, vemtra.exe ${gui_times[-1]} s" >&2
done
c=$(median "${console_times[@]}") g=$(median "${gui_times[@]}")
printf '%-40s %12s %12s %8s\n' "row" "console s" "GUI s" "GUI/con"
printf '%-40s %12.2f %12.2f %8.2f\n' "$files small files, $(basename "$win")" "$c" "$g" "$(echo "$g / $c" | bc -l)"
