#!/usr/bin/env bash
# The many-files benchmark: trees of N tiny files, an old and a new version,
# and the time vemtra-make takes over them, as the count grows.
#
#   bench/many_files.sh [--work FOLDER] [--counts 10000,30000,100000]
#                       [--runs 3] [--make VEMTRA_MAKE]... [--keep-patches]
#                       [--plain] [--threads N]
#
# The trees are made once per count in FOLDER (default
# /tmp/vemtra-many-files), the same bytes on every run and machine: files of
# 40 to 400 bytes of text, 100 to a folder. In the new version a third of the
# files changed (a few bytes replaced, inserted or appended), one in 40 is
# new, one in 40 removed, and one in 30 renamed with the version digits of
# its name or folder raised ("pkg-1.4\lib-2.3.txt" to "pkg-1.5\lib-2.4.txt",
# one folder in ten carrying a version), the rest unchanged.
#
# With --make (repeatable: builds to compare), each count is patched --runs
# times by each build with `-j 1`, the builds alternated, and the median wall
# time (and processor time, steadier on a busy machine, and peak memory)
# printed per build and count, with the growth of the wall time against the smallest count; the containers of the builds are compared byte for byte (they must
# be the same where the builds differ in speed only: a difference is
# reported). With --plain, each run of a build is followed by one with
# --no-compress, whose median is printed beside: the time without the body's
# compression (the encoder then weighs stored bytes more, so the entries
# differ a little), and the growth of both. With --threads N, the last
# build also makes each count's container with -j N once: it must be the
# one of -j 1, byte for byte. Without --make, only the trees are made.
set -euo pipefail

work=/tmp/vemtra-many-files
counts=10000,30000,100000
runs=3
makes=()
keep=0
plain=0
threads=0
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work="$2"; shift 2 ;;
    --counts) counts="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --make) makes+=("$(realpath "$2")"); shift 2 ;;
    --keep-patches) keep=1; shift ;;
    --plain) plain=1; shift ;;
    --threads) threads="$2"; shift 2 ;;
    *) echo "many_files: unknown argument $1" >&2; exit 1 ;;
  esac
done
mkdir -p "$work"

# make_trees N: $work/N/old and $work/N/new.
make_trees() {
  local n=$1 at="$work/$1"
  [ -f "$at/done" ] && return
  rm -rf "$at"
  mkdir -p "$at"
  python3 - "$n" "$at" <<'EOF'
import os, random, sys

n, at = int(sys.argv[1]), sys.argv[2]
rng = random.Random(n)  # the same trees for the same count
words = ["alpha", "beta", "gamma", "delta", "zone", "rule", "link", "time", "offset", "save",
         "standard", "daylight", "from", "to", "in", "on", "at", "max", "min", "only"]

def text(size):
    out = []
    while sum(len(w) + 1 for w in out) < size:
        out.append(rng.choice(words) if rng.random() < 0.8 else str(rng.randrange(10000)))
    return (" ".join(out)[:size] + "\n").encode()

def bump(name):
    """The last number of the name raised by one."""
    digits = [i for i, c in enumerate(name) if c.isdigit()]
    if not digits:
        return None
    end = digits[-1] + 1
    start = end
    while start > 0 and name[start - 1].isdigit():
        start -= 1
    return name[:start] + str(int(name[start:end]) + 1) + name[end:]

def write(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

exts = ["txt", "conf", "h", "py", "dat"]
folders = (n + 99) // 100
for f in range(folders):
    versioned = f % 10 == 3
    folder = f"pkg{f:04d}-1.{f % 7}" if versioned else f"dir{f:04d}"
    new_folder = bump(folder) if versioned else folder
    for i in range(min(100, n - f * 100)):
        ext = exts[(f + i) % len(exts)]
        base = f"lib{i:02d}-2.{i % 5}.{ext}" if i % 10 == 7 else f"file{i:02d}.{ext}"
        old = text(rng.randrange(40, 400))
        new = old
        r = rng.random()
        if r < 1 / 3:
            b = bytearray(old)
            for _ in range(rng.randrange(1, 4)):
                kind, p = rng.randrange(3), rng.randrange(len(b))
                if kind == 0:
                    b[p:p + 4] = text(4)[:4]
                elif kind == 1:
                    b[p:p] = text(rng.randrange(5, 30))
                else:
                    b += text(rng.randrange(5, 30))
            new = bytes(b)
        old_rel = os.path.join(folder, base)
        new_rel = os.path.join(new_folder, base)
        gone = rng.random() < 1 / 40
        if not gone and rng.random() < 1 / 30 and bump(base):
            new_rel = os.path.join(new_folder, bump(base))
        write(os.path.join(at, "old"), old_rel, old)
        if not gone:
            write(os.path.join(at, "new"), new_rel, new)
        if rng.random() < 1 / 40:
            write(os.path.join(at, "new"), os.path.join(new_folder, f"added{i:02d}.{ext}"),
                  text(rng.randrange(40, 400)))
EOF
  touch "$at/done"
}

IFS=, read -r -a sizes <<<"$counts"
for n in "${sizes[@]}"; do
  make_trees "$n"
  echo "many_files: $work/$n: $(find "$work/$n/old" -type f | wc -l) old files," \
    "$(find "$work/$n/new" -type f | wc -l) new files"
done
[ ${#makes[@]} -gt 0 ] || exit 0

# run BUILD N [OUTPUT OPTION...]: one run of build BUILD (an index) over
# count N with -j 1 (and the options); prints its wall time and its processor
# time (user and system) in seconds, and its peak memory in KB.
run() {
  local out="${3:-$work/patch-$2-$1.vpt}"
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "${makes[$1]}" -q -j 1 "${@:4}" "$work/$2/old" "$work/$2/new" -o "$out"
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$work/time.txt"
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

declare -A medians plainMedians
for n in "${sizes[@]}"; do
  declare -A walls=() cpus=() peaks=() plainWalls=()
  for ((r = 0; r < runs; ++r)); do
    for ((b = 0; b < ${#makes[@]}; ++b)); do
      read -r wall cpu peak < <(run "$b" "$n")
      walls[$b]+="$wall "
      cpus[$b]+="$cpu "
      peaks[$b]+="$peak "
      if [ "$plain" = 1 ]; then
        read -r wall _ _ < <(run "$b" "$n" "$work/plain-$n-$b.vpt" --no-compress)
        plainWalls[$b]+="$wall "
      fi
    done
  done
  for ((b = 0; b < ${#makes[@]}; ++b)); do
    # shellcheck disable=SC2086
    medians[$b,$n]=$(median ${walls[$b]})
    # shellcheck disable=SC2086
    echo "many_files: build $b (${makes[$b]}) $n files: wall ${walls[$b]}s, median ${medians[$b,$n]} s;" \
      "processor ${cpus[$b]}s, median $(median ${cpus[$b]}) s; peak $(median ${peaks[$b]}) KB;" \
      "$(stat -c %s "$work/patch-$n-$b.vpt") bytes"
    if [ "$plain" = 1 ]; then
      # shellcheck disable=SC2086
      plainMedians[$b,$n]=$(median ${plainWalls[$b]})
      echo "many_files: build $b $n files with --no-compress: wall ${plainWalls[$b]}s, median ${plainMedians[$b,$n]} s"
      rm -f "$work/plain-$n-$b.vpt"
    fi
    if [ "$b" -gt 0 ] && ! cmp -s "$work/patch-$n-0.vpt" "$work/patch-$n-$b.vpt"; then
      echo "many_files: build $b makes another container than build 0 for $n files"
    fi
  done
  if [ "$threads" -gt 0 ]; then
    last=$((${#makes[@]} - 1))
    "${makes[$last]}" -q -j "$threads" "$work/$n/old" "$work/$n/new" -o "$work/threads-$n.vpt"
    if cmp -s "$work/patch-$n-$last.vpt" "$work/threads-$n.vpt"; then
      echo "many_files: build $last $n files: -j $threads makes the container of -j 1"
    else
      echo "many_files: build $last $n files: -j $threads makes another container than -j 1"
    fi
    rm -f "$work/threads-$n.vpt"
  fi
  [ "$keep" = 1 ] || rm -f "$work"/patch-"$n"-*.vpt
done
for ((b = 0; b < ${#makes[@]}; ++b)); do
  line="many_files: build $b growth against ${sizes[0]} files:"
  for n in "${sizes[@]}"; do
    line+=" $n: $(echo "scale=2; ${medians[$b,$n]} / ${medians[$b,${sizes[0]}]}" | bc)x"
    if [ "$plain" = 1 ]; then
      line+=" (--no-compress $(echo "scale=2; ${plainMedians[$b,$n]} / ${plainMedians[$b,${sizes[0]}]}" | bc)x)"
    fi
  done
  echo "$line"
done
