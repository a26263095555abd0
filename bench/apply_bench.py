#!/usr/bin/env python3
"""The apply benchmark: system calls per entry and wall time of vemtra-apply
beside bspatch, on updates made here so that they exercise the applier's
file handling and its reads:

  tree      900 small text files in 90 folders, 80 % of them changed a little
  scattered one 24 MB file whose new version is short copies from all over
            the old one (code that moved), a delta of about a million copies

Each applier given with --apply NAME=PATH is measured in the same run, so an
older build can be set beside the current one. bspatch applies one bsdiff
patch per changed file; the times are the best of --runs runs, as ratios to
bspatch's, wall time and CPU time (user and system) apart: the applier
flushes every new file and its folders to the disk, bspatch flushes nothing,
so on a slow disk the wall time of a tree is mostly waiting. The calls come
from `strace -c -f` over one apply of the tree.
"""
import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import time


def make_tree(root, changed):
    rng = random.Random(1)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(2000)]
    for d in range(30):
        for sub in range(3):
            folder = os.path.join(root, f"mod{d:02d}", *([f"part{sub}"] if sub else []))
            os.makedirs(folder, exist_ok=True)
            for f in range(10):
                seed = d * 1000 + sub * 100 + f
                r = random.Random(seed)
                text = [r.choice(words) for _ in range(r.randint(300, 1200))]
                c = random.Random(seed + 7)
                if changed and c.random() < 0.8:
                    for _ in range(c.randint(1, 5)):
                        text[c.randrange(len(text))] = c.choice(words)
                with open(os.path.join(folder, f"file{f:02d}.txt"), "w") as out:
                    out.write(" ".join(text))


def make_scattered(old_path, new_path, size):
    r = random.Random(7)
    old = r.randbytes(size)
    pieces, total = [], 0
    while total < size:
        at, length = r.randrange(size - 100), r.randrange(16, 48)
        piece = bytearray(old[at:at + length])
        if r.random() < 0.3:
            piece[r.randrange(length)] ^= 0x55
        pieces.append(piece)
        total += length
    with open(old_path, "wb") as f:
        f.write(old)
    with open(new_path, "wb") as f:
        f.write(b"".join(pieces)[:size])


def changed_files(old_root, new_root):
    for folder, _, names in os.walk(new_root):
        for name in names:
            new = os.path.join(folder, name)
            old = os.path.join(old_root, os.path.relpath(new, new_root))
            with open(old, "rb") as a, open(new, "rb") as b:
                if a.read() != b.read():
                    yield old, new


def best_time(run, runs, prepare):
    """The wall time of the fastest of `runs` runs and the CPU time (user and
    system) of the processes that run started."""
    best = None
    for _ in range(runs):
        prepare()
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        run()
        elapsed = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        if best is None or elapsed < best[0]:
            best = (elapsed, cpu)
    return best


def apply_once(apply, container, target):
    subprocess.run([apply, "--yes", container, target], check=True, stdout=subprocess.DEVNULL)


def same_tree(a, b):
    return subprocess.run(["diff", "-r", "-x", "backup", a, b], stdout=subprocess.DEVNULL).returncode == 0


def syscalls(apply, container, target, work):
    """strace -c -f counts of one apply: {call: count}."""
    out = os.path.join(work, "strace.txt")
    subprocess.run(["strace", "-c", "-f", "-o", out, apply, "--yes", container, target], check=True,
                   stdout=subprocess.DEVNULL)
    counts = {}
    with open(out) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                counts[parts[-1]] = int(parts[3])
    return counts


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--apply", action="append", required=True, metavar="NAME=PATH",
                   help="a vemtra-apply to measure (repeat to compare builds)")
    p.add_argument("--vemtra-make", required=True)
    p.add_argument("--work", default="build-bench-apply")
    p.add_argument("--runs", type=int, default=3)
    args = p.parse_args()
    appliers = [a.split("=", 1) for a in args.apply]
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    for tool in ("bsdiff", "bspatch", "strace"):
        if not shutil.which(tool):
            sys.exit(f"apply_bench: {tool} is missing (Debian packages bsdiff, strace)")

    v1, v2 = os.path.join(work, "v1"), os.path.join(work, "v2")
    if not os.path.isdir(v2):
        make_tree(v1, False)
        make_tree(v2, True)
    old_big, new_big = os.path.join(work, "scattered.old"), os.path.join(work, "scattered.new")
    if not os.path.exists(new_big):
        make_scattered(old_big, new_big, 24_000_000)

    rows = []
    # The tree.
    tree_patch = os.path.join(work, "tree.vtp")
    subprocess.run([args.vemtra_make, "-q", v1, v2, "-o", tree_patch], check=True)
    pairs = list(changed_files(v1, v2))
    bsdiffs = []
    for k, (old, new) in enumerate(pairs):
        patch = os.path.join(work, f"tree-{k}.bsdiff")
        if not os.path.exists(patch):
            subprocess.run(["bsdiff", old, new, patch], check=True)
        bsdiffs.append((old, patch))
    out_file = os.path.join(work, "bspatch.out")
    bspatch_tree = best_time(lambda: [subprocess.run(["bspatch", o, out_file, q], check=True) for o, q in bsdiffs],
                             args.runs, lambda: None)
    target = os.path.join(work, "target")
    reset_tree = lambda: (shutil.rmtree(target, ignore_errors=True), shutil.copytree(v1, target))
    entries = sum(len(names) for _, _, names in os.walk(v2))
    tree_row = {"row": f"tree ({entries} files, {len(pairs)} changed)", "bspatch": bspatch_tree, "tools": {}}
    for name, apply in appliers:
        t = best_time(lambda: apply_once(apply, tree_patch, target), args.runs, reset_tree)
        if not same_tree(target, v2):
            sys.exit(f"apply_bench: {name} did not make the new tree")
        reset_tree()
        tree_row["tools"][name] = (t, syscalls(apply, tree_patch, target, work))
    rows.append(tree_row)

    # The large single file.
    big_patch, big_bsdiff = os.path.join(work, "scattered.vtp"), os.path.join(work, "scattered.bsdiff")
    subprocess.run([args.vemtra_make, "-q", old_big, new_big, "-o", big_patch], check=True)
    if not os.path.exists(big_bsdiff):
        subprocess.run(["bsdiff", old_big, new_big, big_bsdiff], check=True)
    bspatch_big = best_time(lambda: subprocess.run(["bspatch", old_big, out_file, big_bsdiff], check=True),
                            args.runs, lambda: None)
    big_target = os.path.join(work, "scattered.target")
    big_row = {"row": "scattered (one 24 MB file)", "bspatch": bspatch_big, "tools": {}}
    for name, apply in appliers:
        t = best_time(lambda: apply_once(apply, big_patch, big_target), args.runs,
                      lambda: shutil.copyfile(old_big, big_target))
        with open(big_target, "rb") as a, open(new_big, "rb") as b:
            if a.read() != b.read():
                sys.exit(f"apply_bench: {name} did not make the new file")
        big_row["tools"][name] = (t, None)
    rows.append(big_row)

    for title, index in (("wall time", 0), ("CPU time (user + system)", 1)):
        print(f"{title}, best of {args.runs}, and the ratio to bspatch's")
        print(f"{'row':34} {'bspatch':>9}  " + "  ".join(f"{n:>18}" for n, _ in appliers))
        for row in rows:
            base = row["bspatch"][index]
            cells = [f"{row['tools'][n][0][index]:7.3f} s {row['tools'][n][0][index] / base:5.2f}x"
                     for n, _ in appliers]
            print(f"{row['row']:34} {base:7.3f} s  " + "  ".join(f"{c:>18}" for c in cells))
        print()
    print(f"system calls per entry of the tree apply ({entries} entries, strace -c -f)")
    kinds = sorted({k for n, _ in appliers for k in tree_row["tools"][n][1]},
                   key=lambda k: -max(tree_row["tools"][n][1].get(k, 0) for n, _ in appliers))
    print(f"{'call':16} " + " ".join(f"{n:>10}" for n, _ in appliers))
    for k in kinds:
        values = [tree_row["tools"][n][1].get(k, 0) / entries for n, _ in appliers]
        if max(values) >= 0.05:
            print(f"{k:16} " + " ".join(f"{v:10.2f}" for v in values))
    totals = [sum(tree_row["tools"][n][1].values()) / entries for n, _ in appliers]
    print(f"{'all':16} " + " ".join(f"{v:10.2f}" for v in totals))


if __name__ == "__main__":
    main()
