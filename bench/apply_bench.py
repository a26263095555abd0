#!/usr/bin/env python3
"""The apply benchmark: wall time, CPU time, peak memory and system calls of
vemtra-apply beside bspatch and HDiffPatch's hpatchz, all measured in the same
run, the tools alternated round by round.

Rows:
  tree      900 small text files in 90 folders, 80 % of them changed a little
  scattered one 24 MB file whose new version is short copies from all over
            the old one (code that moved), a delta of about a million copies
  --row NAME=OLD:NEW   a real update: two folders (their regular files; links
            are left out, as the corpus benchmark does) or two files

Each applier given with --apply NAME=PATH is measured, so an older build can
be set beside the current one (the containers are made by --vemtra-make; give
NAME=PATH,MAKE for a build that needs its own). bspatch applies one bsdiff
patch per changed or new file (a new file from one byte); hpatchz
(--hdiffz, hpatchz beside it) applies one hdiffz -m-6 -SD -c-lzma2-9-16m patch
of the whole row into a new folder (it patches nothing in place, makes no
backup, runs no test and flushes nothing). vemtra-apply patches a fresh copy
of OLD in place, after a sync so that the flush of its file system waits for
its own files only, and 3.5 s after the copy: installed files are older than
the run, and the applier takes what an earlier pass of the run found of a file
only when the file was written more than 3 s before the run. Times are medians of --runs rounds, shown as ratios to
bspatch's; the calls come from `strace -c -f` over one more apply of each.
"""
import argparse
import os
import random
import shutil
import statistics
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


def regular_copy(source, target):
    """The regular files of `source` under `target`, links left out."""
    shutil.rmtree(target, ignore_errors=True)
    for folder, _, names in os.walk(source):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            dest = os.path.join(target, os.path.relpath(path, source))
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copy2(path, dest)


def same_content(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        return x.read() == y.read()


def files_to_patch(old, new):
    """(old file or None, new file) for every file of NEW that differs from OLD's."""
    if os.path.isfile(new):
        return [(old, new)]
    found = []
    for folder, _, names in os.walk(new):
        for name in sorted(names):
            path = os.path.join(folder, name)
            before = os.path.join(old, os.path.relpath(path, new))
            if not os.path.isfile(before):
                found.append((None, path))
            elif not same_content(before, path):
                found.append((before, path))
    return found


def timed(command):
    """(wall seconds, CPU seconds) of one run; it must succeed."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    stderr = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != 0:
        sys.exit(f"apply_bench: {' '.join(command)} failed ({process.returncode}): {stderr[-500:]}")
    return wall, usage.ru_utime + usage.ru_stime


def peak_kib(command, work):
    """The peak resident memory of one run, by GNU time (a child of this
    process would count this process's own memory before its exec)."""
    out = os.path.join(work, "time.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out] + command, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(out) as f:
        return int(f.read().split()[-1])


def same_tree(a, b):
    return subprocess.run(["diff", "-r", "-q", "-x", "backup", a, b], stdout=subprocess.DEVNULL).returncode == 0


def syscalls(command, work):
    """strace -c -f counts of one run: {call: count}."""
    out = os.path.join(work, "strace.txt")
    subprocess.run(["strace", "-c", "-f", "-o", out] + command, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    counts = {}
    with open(out) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                counts[parts[-1]] = int(parts[3])
    return counts


class Row:
    def __init__(self, name, old, new, work):
        self.name, self.old, self.new = name, old, new
        self.work = os.path.join(work, "rows", name)
        os.makedirs(self.work, exist_ok=True)
        self.tree = os.path.isdir(new)
        self.pairs = files_to_patch(old, new)
        self.entries = sum(len(n) for _, _, n in os.walk(new)) if self.tree else 1
        self.results = {}  # tool: [(wall, cpu)]
        self.calls = {}  # tool: {call: count}

    def label(self):
        if not self.tree:
            return f"{self.name} ({os.path.getsize(self.new) / 1e6:.1f} MB)"
        return f"{self.name} ({self.entries} files, {len(self.pairs)} to patch)"


def prepare(row, args, nothing):
    """The patches of every tool for one row, kept in its work folder."""
    row.bsdiffs = []
    for k, (old, new) in enumerate(row.pairs):
        patch = os.path.join(row.work, f"{k}.bsdiff")
        if not os.path.exists(patch):
            subprocess.run(["bsdiff", old or nothing, new, patch], check=True)
        row.bsdiffs.append((old or nothing, new, patch))
    row.hdiff = None
    if args.hdiffz:
        row.hdiff = os.path.join(row.work, "patch.hdiff")
        if not os.path.exists(row.hdiff):
            subprocess.run([args.hdiffz, "-m-6", "-SD", "-c-lzma2-9-16m", row.old, row.new, row.hdiff], check=True,
                           stdout=subprocess.DEVNULL)
    row.containers = {}
    for name, _, make in args.appliers:
        container = os.path.join(row.work, f"{name}.vtp")
        subprocess.run([make, "-q", row.old, row.new, "-o", container], check=True)
        row.containers[name] = container


def run_round(row, args, work):
    out = os.path.join(work, "out")
    total = [0.0, 0.0]
    for old, new, patch in row.bsdiffs:
        wall, cpu = timed(["bspatch", old, out, patch])
        total = [total[0] + wall, total[1] + cpu]
    row.results.setdefault("bspatch", []).append(tuple(total))
    remove(out)
    if row.hdiff:
        hpatchz = os.path.join(os.path.dirname(args.hdiffz), "hpatchz")
        row.results.setdefault("hpatchz", []).append(timed([hpatchz, "-f", row.old, row.hdiff, out]))
        if not (same_tree(out, row.new) if row.tree else same_content(out, row.new)):
            sys.exit(f"apply_bench: hpatchz did not make {row.new}")
        remove(out)
    # Installed files were written long before an apply: the targets are made,
    # then left until their times are older than the newest that the applier
    # reads again in every pass (3 s before its start).
    targets = {name: os.path.join(work, f"target.{name}") for name, _, _ in args.appliers}
    for target in targets.values():
        reset(row, target)
    time.sleep(3.5)
    for name, apply, _ in args.appliers:
        target = targets[name]
        row.results.setdefault(name, []).append(timed([apply, "--yes", row.containers[name], target]))
        if not (same_tree(target, row.new) if row.tree else same_content(target, row.new)):
            sys.exit(f"apply_bench: {name} did not make {row.new}")
        remove(target)


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


def reset(row, target):
    remove(target)
    if row.tree:
        shutil.copytree(row.old, target)
    else:
        shutil.copyfile(row.old, target)
    os.sync()


def trace(row, args, work):
    """System calls of one more run of each tool, and peak memory of another."""
    target = os.path.join(work, "target")
    out = os.path.join(work, "out")
    row.peaks = {"bspatch": max(peak_kib(["bspatch", old, out, patch], work) for old, _, patch in row.bsdiffs)}
    remove(out)
    for name, apply, _ in args.appliers:
        for measure in (syscalls, peak_kib):
            reset(row, target)
            time.sleep(3.5)
            value = measure([apply, "--yes", row.containers[name], target], work)
            if measure == syscalls:
                row.calls[name] = value
            else:
                row.peaks[name] = value
    if row.hdiff:
        hpatchz = [os.path.join(os.path.dirname(args.hdiffz), "hpatchz"), "-f", row.old, row.hdiff, out]
        remove(out)
        if row.tree:
            row.calls["hpatchz"] = syscalls(hpatchz, work)
            remove(out)
        row.peaks["hpatchz"] = peak_kib(hpatchz, work)
        remove(out)
    remove(target)


def report(rows, args):
    tools = ["bspatch"] + (["hpatchz"] if args.hdiffz else []) + [n for n, _, _ in args.appliers]
    median = lambda row, tool, i: statistics.median(r[i] for r in row.results[tool])
    for title, index in (("wall time", 0), ("CPU time (user + system)", 1)):
        print(f"{title}, median of {args.runs} rounds, and the ratio to bspatch's")
        print(f"{'row':46} {'bspatch':>9}  " + "  ".join(f"{t:>16}" for t in tools[1:]))
        for row in rows:
            base = median(row, "bspatch", index)
            cells = [f"{median(row, t, index):7.3f} s {median(row, t, index) / base:5.3f}" for t in tools[1:]]
            print(f"{row.label():46} {base:7.3f} s  " + "  ".join(f"{c:>16}" for c in cells))
        print()
    ours = [n for n, _, _ in args.appliers]
    if args.hdiffz:
        print("wall time as a multiple of hpatchz's")
        print(f"{'row':46} " + "  ".join(f"{t:>10}" for t in ours))
        for row in rows:
            base = median(row, "hpatchz", 0)
            print(f"{row.label():46} " + "  ".join(f"{median(row, t, 0) / base:10.2f}" for t in ours))
        print()
    print("peak memory (MiB, GNU time; bspatch: its largest file)")
    print(f"{'row':46} " + "  ".join(f"{t:>10}" for t in tools))
    for row in rows:
        print(f"{row.label():46} " + "  ".join(f"{row.peaks[t] / 1024:10.1f}" for t in tools))
    print()
    for row in rows:
        if not row.calls:
            continue
        traced = [t for t in ours + ["hpatchz"] if t in row.calls]
        print(f"system calls per entry, {row.label()} (strace -c -f)")
        print(f"{'call':16} " + " ".join(f"{t:>10}" for t in traced))
        kinds = sorted({k for t in traced for k in row.calls[t]}, key=lambda k: -max(row.calls[t].get(k, 0)
                                                                                     for t in traced))
        for k in kinds:
            values = [row.calls[t].get(k, 0) / row.entries for t in traced]
            if max(values) >= 0.05:
                print(f"{k:16} " + " ".join(f"{v:10.2f}" for v in values))
        print(f"{'all':16} " + " ".join(f"{sum(row.calls[t].values()) / row.entries:10.2f}" for t in traced))
        print()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--apply", action="append", required=True, metavar="NAME=PATH[,MAKE]",
                   help="a vemtra-apply to measure (repeat to compare builds)")
    p.add_argument("--vemtra-make", required=True)
    p.add_argument("--hdiffz", help="HDiffPatch's hdiffz (hpatchz beside it)")
    p.add_argument("--row", action="append", default=[], metavar="NAME=OLD:NEW")
    p.add_argument("--no-made-up", action="store_true", help="only the --row rows")
    p.add_argument("--work", default="build-bench-apply")
    p.add_argument("--runs", type=int, default=5)
    args = p.parse_args()
    args.appliers = []
    for given in args.apply:
        name, paths = given.split("=", 1)
        apply, _, make = paths.partition(",")
        args.appliers.append((name, apply, make or args.vemtra_make))
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    for tool in ("bsdiff", "bspatch", "strace"):
        if not shutil.which(tool):
            sys.exit(f"apply_bench: {tool} is missing (Debian packages bsdiff, strace)")
    nothing = os.path.join(work, "nothing")
    with open(nothing, "wb") as f:
        f.write(b"\0")

    rows = []
    if not args.no_made_up:
        made = os.path.join(work, "made")
        v1, v2 = os.path.join(made, "v1"), os.path.join(made, "v2")
        if not os.path.isdir(v2):
            make_tree(v1, False)
            make_tree(v2, True)
        old_big, new_big = os.path.join(made, "scattered.old"), os.path.join(made, "scattered.new")
        if not os.path.exists(new_big):
            make_scattered(old_big, new_big, 24_000_000)
        rows += [Row("tree", v1, v2, work), Row("scattered", old_big, new_big, work)]
    for given in args.row:
        name, paths = given.split("=", 1)
        old, new = paths.split(":", 1)
        if os.path.isdir(new):
            copies = os.path.join(work, "copies", name)
            regular_copy(old, os.path.join(copies, "old"))
            regular_copy(new, os.path.join(copies, "new"))
            old, new = os.path.join(copies, "old"), os.path.join(copies, "new")
        rows.append(Row(name, old, new, work))
    for row in rows:
        prepare(row, args, nothing)
    for _ in range(args.runs):
        for row in rows:
            run_round(row, args, work)
    for row in rows:
        trace(row, args, work)
    report(rows, args)
    shutil.rmtree(os.path.join(work, "copies"), ignore_errors=True)


if __name__ == "__main__":
    main()
