#!/usr/bin/env python3
"""The threads benchmark: vemtra-make on single big files at -j 1 and with
all cores, beside bsdiff and HDiffPatch's hdiffz (-p-1 and all cores), all
measured in the same run.

  bench/threads_bench.py --make VEMTRA_MAKE [--make VEMTRA_MAKE]... [--hdiffz HDIFFZ]
                         [--runs 3] [--jobs N] [--work FOLDER] OLD NEW [OLD NEW]...

Each pair of files is one row. Every round runs each tool once on each row,
the tools alternated, --runs rounds in all; the table gives the median wall
time, as a ratio to bsdiff's median in the same run, the peak memory
(/usr/bin/time -v) as a multiple of old + new, and the patch's bytes. A
build's patches at -j 1 and -j N must be the same bytes (the benchmark ends
with an error otherwise); so must those of builds that differ in speed only,
which is reported, not demanded.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile


def timed(command):
    """Runs `command`; returns (seconds, peak KiB)."""
    result = subprocess.run(["/usr/bin/time", "-f", "%e %M", *command], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"threads_bench: {' '.join(command)} failed:\n{result.stderr}")
    seconds, peak = result.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(peak)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--make", action="append", required=True, help="a vemtra-make build (repeatable)")
    parser.add_argument("--hdiffz")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--work", default=None)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    if len(args.files) % 2:
        parser.error("files come in pairs: OLD NEW")
    rows = [(args.files[i], args.files[i + 1]) for i in range(0, len(args.files), 2)]
    work = args.work or tempfile.mkdtemp(prefix="threads-bench-")
    os.makedirs(work, exist_ok=True)

    tools = {"bsdiff": lambda o, n, p: ["bsdiff", o, n, p]}
    if args.hdiffz:
        tools["hdiffz -p-1"] = lambda o, n, p: [args.hdiffz, "-f", "-m-6", "-SD", "-c-lzma2-9-16m", "-p-1", o, n, p]
        tools[f"hdiffz -p-{args.jobs}"] = lambda o, n, p: [args.hdiffz, "-f", "-m-6", "-SD", "-c-lzma2-9-16m",
                                                          f"-p-{args.jobs}", o, n, p]
    for b, make in enumerate(args.make):
        for jobs in (1, args.jobs):
            tools[f"make{b} -j{jobs}"] = (lambda m, j: lambda o, n, p: [m, "-q", "-j", str(j), o, n, "-o", p])(
                make, jobs)

    times = {(r, t): [] for r in range(len(rows)) for t in tools}
    peaks, sizes = {}, {}
    for _ in range(args.runs):
        for r, (old, new) in enumerate(rows):
            for name, command in tools.items():
                patch = os.path.join(work, f"{r}-{name.replace(' ', '_')}.patch")
                seconds, peak = timed(command(old, new, patch))
                times[(r, name)].append(seconds)
                peaks[(r, name)] = max(peaks.get((r, name), 0), peak)
                sizes[(r, name)] = os.path.getsize(patch)

    for r, (old, new) in enumerate(rows):
        for b in range(len(args.make)):
            one = open(os.path.join(work, f"{r}-make{b}_-j1.patch"), "rb").read()
            many = open(os.path.join(work, f"{r}-make{b}_-j{args.jobs}.patch"), "rb").read()
            if one != many:
                sys.exit(f"threads_bench: make{b} wrote other bytes at -j {args.jobs} than at -j 1 for {new}")
        if len(args.make) > 1 and len({sizes[(r, f"make{b} -j1")] for b in range(len(args.make))}) > 1:
            print(f"threads_bench: the builds' patches of {os.path.basename(new)} differ", file=sys.stderr)

    print("builds: " + ", ".join(f"make{b} = {m}" for b, m in enumerate(args.make)))
    print(f"{'row':<34} {'tool':<16} {'median s':>9} {'/bsdiff':>8} {'peak MB':>8} {'/(old+new)':>10} {'bytes':>11}")
    for r, (old, new) in enumerate(rows):
        both = os.path.getsize(old) + os.path.getsize(new)
        base = statistics.median(times[(r, "bsdiff")])
        label = f"{os.path.basename(old)} -> {os.path.basename(new)}"
        for name in tools:
            median = statistics.median(times[(r, name)])
            peak = peaks[(r, name)] * 1024
            print(f"{label[:34]:<34} {name:<16} {median:9.2f} {median / base:8.2f} {peak / 1e6:8.0f} "
                  f"{peak / both:10.2f} {sizes[(r, name)]:11,}")


if __name__ == "__main__":
    main()
