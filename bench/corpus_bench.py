#!/usr/bin/env python3
"""The corpus benchmark: our patches next to bsdiff, xdelta3 and zstd on real
updates, all measured in the same run.

For every row of the corpus file (name, Debian package, versions oldest
first) the versions are fetched with `apt-get download` and unpacked with
`dpkg-deb -x`; a version that can no longer be downloaded is skipped and
reported. For every pair of consecutive versions, every regular file that
both versions hold is patched by each tool, the patch is applied to a copy
of the old file and the result compared with the new file (a mismatch ends
the benchmark with an error). The whole tree is patched once more with
vemtra-make into one directory container, applied with vemtra-apply and
compared file by file. With a second build (--compare-apply, --compare-make:
corpus_bench.sh --compare-commit REV builds one from another commit) each
build makes its own tree container and applies it, and the apply section
shows both side by side.

Measured per patch: its size as written and after `xz -9`, the encoder's
wall time and peak memory (/usr/bin/time -v), and the wall time of applying
it (for us the whole vemtra-apply run: its test pass and its apply pass).
Every figure is also given as a ratio to bsdiff's (bspatch's for applying).

The apply section, per tree row and build: the median wall time of
--apply-runs runs of vemtra-apply (each on a fresh copy of the old tree
written to the disk first), as a ratio to the median of bspatch's time
summed over the row's changed files, taken in the same rounds (a round:
bspatch over those files, then one run of each build); and from
--strace-runs more runs under `strace -c -f -w` (strace slows every call,
so no apply time is taken from them): the share of a run's wall time spent
in the flushes (fsync, fdatasync, syncfs, sync_file_range, sync), in the
lock (flock) and in the calls on files and folders, and the system calls
per entry of the container (all of them, and those on files and folders:
the stat, open, mkdir, unlink, rename families and the other calls that name
a path or read a file's state).

With --windows-make VEMTRA_MAKE_EXE every tree container is made a second
time by vemtra-make.exe under Wine (tests/win32/wine-run.sh, the same time
zone) and must be the native builder's byte for byte; its time is given,
indicative only.

bench/corpus_bench.sh builds the programs and runs this script.
"""

import argparse
import hashlib
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

TOOLS = ["vemtra", "bsdiff", "xdelta3", "zstd"]


def log(text):
    print(text, file=sys.stderr, flush=True)


class BenchFailure(Exception):
    pass


# --- Fetching the corpus ---


def read_corpus(path):
    rows = []
    try:
        f = open(path, encoding="utf-8")
    except OSError as error:
        raise BenchFailure(f"cannot read the corpus file {path} ({error.strerror}): name it with --corpus")
    with f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) < 3:
                raise BenchFailure(f"{path}: a row needs name, package and versions: {line!r}")
            rows.append((fields[0], fields[1], [v for v in fields[2].split(",") if v]))
    return rows


def fetch(rows, work, update, report):
    """Returns {name: [(version, tree folder), ...]} of the versions at hand."""
    debs = os.path.join(work, "debs")
    trees = os.path.join(work, "trees")
    os.makedirs(debs, exist_ok=True)
    os.makedirs(trees, exist_ok=True)
    if update:
        log("apt-get update")
        result = subprocess.run(["apt-get", "update"], capture_output=True, text=True)
        if result.returncode != 0:
            report.append(f"apt-get update failed (exit {result.returncode}); downloading from the lists at hand")
    fetched = {}
    for name, package, versions in rows:
        at_hand = []
        for version in versions:
            safe = version.replace(":", "%3a")
            tree = os.path.join(trees, f"{package}_{safe}")
            deb = next((os.path.join(debs, f) for f in sorted(os.listdir(debs))
                        if f.startswith(f"{package}_{safe}_") and f.endswith(".deb")), None)
            if deb is None:
                log(f"apt-get download {package}={version}")
                result = subprocess.run(["apt-get", "download", f"{package}={version}"], cwd=debs,
                                        capture_output=True, text=True)
                deb = next((os.path.join(debs, f) for f in sorted(os.listdir(debs))
                            if f.startswith(f"{package}_{safe}_") and f.endswith(".deb")), None)
                if result.returncode != 0 or deb is None:
                    last = (result.stderr.strip().splitlines() or ["no output"])[-1]
                    report.append(f"skipped {name}: {package}={version} cannot be downloaded ({last})")
                    continue
            if not os.path.isdir(tree):
                partial = tree + ".partial"
                shutil.rmtree(partial, ignore_errors=True)
                os.makedirs(partial)
                subprocess.run(["dpkg-deb", "-x", deb, partial], check=True)
                os.rename(partial, tree)
            at_hand.append((version, tree))
        if len(at_hand) < 2:
            report.append(f"skipped {name}: fewer than two versions at hand")
        fetched[name] = at_hand
    return fetched


# --- Measuring ---


def regular_files(root):
    """Relative paths of the regular files under root (symlinks left out)."""
    found = []
    for folder, subfolders, files in os.walk(root):
        subfolders.sort()
        for f in sorted(files):
            path = os.path.join(folder, f)
            if os.path.isfile(path) and not os.path.islink(path):
                found.append(os.path.relpath(path, root))
    return found


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def timed(command, env=None, stats_path=None):
    """Runs command under /usr/bin/time -v; returns (seconds, peak KB, result)."""
    full = ["/usr/bin/time", "-v", "-o", stats_path] + command if stats_path else command
    start = time.perf_counter()
    result = subprocess.run(full, capture_output=True, env=env)
    seconds = time.perf_counter() - start
    peak = 0
    if stats_path and os.path.exists(stats_path):
        with open(stats_path) as f:
            for line in f:
                if "Maximum resident set size" in line:
                    peak = int(line.rsplit(":", 1)[1])
    return seconds, peak, result


def xz_size(path):
    result = subprocess.run(["xz", "-9", "-c", "-k", path], capture_output=True, check=True)
    return len(result.stdout)


def zstd_long(old_size, new_size):
    """--long=N when the window zstd needs exceeds its default limit of 2^27."""
    need = max(1, math.ceil(math.log2(max(old_size, new_size, 1) + 1)))
    return [f"--long={need}"] if need > 27 else []


# System calls by group, for the strace figures.
FLUSH_CALLS = {"fsync", "fdatasync", "syncfs", "sync_file_range", "sync"}
LOCK_CALLS = {"flock"}
FS_GROUPS = {
    "stat": {"stat", "lstat", "fstat", "newfstatat", "statx", "access", "faccessat", "faccessat2"},
    "open": {"open", "openat", "openat2", "creat"},
    "mkdir": {"mkdir", "mkdirat"},
    "unlink": {"unlink", "unlinkat", "rmdir"},
    "rename": {"rename", "renameat", "renameat2"},
    "other": {"link", "linkat", "symlink", "symlinkat", "readlink", "readlinkat", "chmod", "fchmod",
              "fchmodat", "chown", "fchown", "fchownat", "lchown", "utime", "utimes", "utimensat", "futimesat",
              "truncate", "ftruncate", "getdents", "getdents64", "statfs", "fstatfs", "getcwd", "chdir",
              "fchdir", "realpath"},
}


def parse_strace_summary(path):
    """{call: (seconds, calls)} from the table that strace -c writes."""
    calls = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            # "% time  seconds  usecs/call  calls  [errors]  syscall"
            if len(fields) < 5 or fields[-1] == "total":
                continue
            try:
                calls[fields[-1]] = (float(fields[1]), int(fields[3]))
            except ValueError:
                continue
    return calls


class Build:
    """One vemtra-make and vemtra-apply pair, named by its commit."""

    def __init__(self, label, make, apply):
        self.label, self.make, self.apply = label, make, apply


class TreeApply:
    """One build on one tree row: its container, its apply runs, the strace runs."""

    def __init__(self, build, patch, measure):
        self.build, self.patch, self.measure = build, patch, measure
        self.entries = None
        self.runs = []
        self.traced = []  # (wall seconds, strace summary) per run under strace

    def median(self):
        return statistics.median(self.runs) if self.runs else None

    def strace_seconds(self):
        return statistics.median(wall for wall, _ in self.traced) if self.traced else None

    def calls(self, names=None):
        """Calls of the first run under strace (the runs make the same calls)."""
        summary = self.traced[0][1] if self.traced else {}
        return sum(n for call, (_, n) in summary.items() if names is None or call in names)

    def seconds_in(self, names):
        """The median over the strace runs of the time in these calls."""
        if not self.traced:
            return None
        return statistics.median(sum(t for call, (t, _) in summary.items() if call in names)
                                 for _, summary in self.traced)

    def share(self, names):
        """The median over the strace runs of the share of the run's wall time in these calls."""
        if not self.traced:
            return None
        return statistics.median(sum(t for call, (t, _) in summary.items() if call in names) / wall
                                 for wall, summary in self.traced)


class Measure:
    def __init__(self, tool, raw=None, xz=None, encode=None, peak=None, apply=None, note=""):
        self.tool, self.raw, self.xz, self.encode, self.peak, self.apply, self.note = (
            tool, raw, xz, encode, peak, apply, note)


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.scratch = os.path.join(self.work, "scratch")
        self.tmp = os.path.join(self.work, "tmp")
        for folder in (self.scratch, self.tmp):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
        self.env = dict(os.environ, TMPDIR=self.tmp)
        self.stats = os.path.join(self.scratch, "time.txt")
        self.windows_rows = []  # (container bytes, native s, Wine s) of each tree, with --windows-make

    def run_checked(self, what, command, seconds_peak_result):
        seconds, peak, result = seconds_peak_result
        if result.returncode != 0:
            raise BenchFailure(f"{what} failed (exit {result.returncode}): {' '.join(command)}\n"
                               f"{result.stdout.decode(errors='replace')[-2000:]}"
                               f"{result.stderr.decode(errors='replace')[-2000:]}")
        return seconds, peak

    def same(self, produced, expected, what):
        if digest(produced) != digest(expected):
            raise BenchFailure(f"MISMATCH: {what}: {produced} differs from {expected}")

    def encode_and_apply(self, tool, old, new):
        """One tool on one file: patch, its xz size, applying it, the check."""
        patch = os.path.join(self.scratch, f"patch.{tool}")
        out = os.path.join(self.scratch, f"out.{tool}")
        for path in (patch, out):
            if os.path.exists(path):
                os.remove(path)
        long = zstd_long(os.path.getsize(old), os.path.getsize(new))
        make = {
            "vemtra": [self.args.encode_file, old, new, patch],
            "bsdiff": ["bsdiff", old, new, patch],
            "xdelta3": ["xdelta3", "-9", "-e", "-D", "-f", "-s", old, new, patch],
            "zstd": ["zstd", "-19", "-q", "-f"] + long + [f"--patch-from={old}", new, "-o", patch],
        }[tool]
        seconds, peak, result = timed(make, self.env, self.stats)
        if result.returncode != 0:
            if tool == "vemtra":
                self.run_checked("our encoder", make, (seconds, peak, result))
            return Measure(tool, note=f"encoder failed: {result.stderr.decode(errors='replace').strip()[-200:]}")
        raw = os.path.getsize(patch)
        xz = xz_size(patch)
        if tool == "vemtra":
            shutil.copyfile(old, out)
            apply = [self.args.vemtra_apply, "--yes", patch, out]
        else:
            apply = {
                "bsdiff": ["bspatch", old, out, patch],
                "xdelta3": ["xdelta3", "-d", "-D", "-f", "-s", old, patch, out],
                "zstd": ["zstd", "-d", "-q", "-f"] + long + [f"--patch-from={old}", patch, "-o", out],
            }[tool]
        apply_seconds, _ = self.run_checked(f"{tool}: applying its patch", apply, timed(apply, self.env))
        self.same(out, new, f"{tool} applied to {old}")
        return Measure(tool, raw, xz, seconds, peak, apply_seconds)

    def baseline_peak(self):
        """Peak memory of our encoder on two empty files: the process itself."""
        empty = os.path.join(self.scratch, "empty")
        open(empty, "wb").close()
        patch = os.path.join(self.scratch, "empty.vem")
        _, peak = self.run_checked("encode_file on empty files", [self.args.encode_file, empty, empty, patch],
                                   timed([self.args.encode_file, empty, empty, patch], self.env, self.stats))
        return peak

    def regular_copy(self, source, files, target):
        shutil.rmtree(target, ignore_errors=True)
        for rel in files:
            dest = os.path.join(target, rel)
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copy2(os.path.join(source, rel), dest)

    def keep_bsdiff_patch(self, index, old, new):
        """The bsdiff patch just made, kept for the apply rounds of the tree."""
        kept = os.path.join(self.scratch, "bspatch", f"{index}.patch")
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        shutil.copyfile(os.path.join(self.scratch, "patch.bsdiff"), kept)
        return old, new, kept

    def bspatch_round(self, changed):
        """bspatch on every changed file of a row; the sum of their wall times."""
        out = os.path.join(self.scratch, "out.bspatch")
        total = 0.0
        for old, new, patch in changed:
            if os.path.exists(out):
                os.remove(out)
            command = ["bspatch", old, out, patch]
            total += self.run_checked("bspatch", command, timed(command, self.env))[0]
            self.same(out, new, f"bspatch applied to {old}")
        return total

    def tree(self, builds, old_root, new_root, files, changed):
        """Per build: vemtra-make over the regular files of both trees into a
        container of its own; then --apply-runs rounds, each bspatch over the
        changed files and one apply per build; then --strace-runs rounds of
        one apply per build under strace. Returns bspatch's median and a TreeApply per build."""
        old_copy = os.path.join(self.scratch, "tree-old")
        new_copy = os.path.join(self.scratch, "tree-new")
        self.regular_copy(old_root, regular_files(old_root), old_copy)
        self.regular_copy(new_root, files, new_copy)
        results = []
        for i, build in enumerate(builds):
            patch = os.path.join(self.scratch, f"tree.{i}.vem")
            make = [build.make, "-j", "1", "-q", old_copy, new_copy, "-o", patch]
            seconds, peak = self.run_checked(f"vemtra-make of {build.label}", make,
                                             timed(make, self.env, self.stats))
            measure = Measure("vemtra-make" if i == 0 else f"make@{build.label}", os.path.getsize(patch),
                              xz_size(patch), seconds, peak)
            result = TreeApply(build, patch, measure)
            result.entries = self.entry_count([build] + builds, patch)
            results.append(result)
            if i == 0 and self.args.windows_make:
                self.same_bytes_on_windows(old_copy, new_copy, patch, seconds)
        bspatch = []
        for _ in range(self.args.apply_runs):
            bspatch.append(self.bspatch_round(changed))
            for result in results:
                result.runs.append(self.apply_tree(result, old_copy, new_copy, files))
        trace = os.path.join(self.scratch, "strace.txt")
        for _ in range(self.args.strace_runs):
            for result in results:
                wall = self.apply_tree(result, old_copy, new_copy, files, trace)
                result.traced.append((wall, parse_strace_summary(trace)))
        for result in results:
            result.measure.apply = result.median()
        for folder in (old_copy, new_copy, os.path.join(self.scratch, "bspatch")):
            shutil.rmtree(folder, ignore_errors=True)
        return statistics.median(bspatch), results

    def same_bytes_on_windows(self, old_copy, new_copy, patch, native_seconds):
        """vemtra-make.exe under Wine over the same trees, in the same time zone: the
        container must be the native builder's, byte for byte. Its time is indicative only."""
        def windows(path):
            return "Z:" + os.path.abspath(path).replace("/", "\\")
        output = os.path.join(self.scratch, "tree.windows.vem")
        make = [self.args.wine_run, self.args.windows_make, "-j", "1", "-q", windows(old_copy),
                windows(new_copy), "-o", windows(output)]
        seconds, _ = self.run_checked("vemtra-make.exe under Wine", make, timed(make, self.env))
        with open(output, "rb") as a, open(patch, "rb") as b:
            if a.read() != b.read():
                raise BenchFailure(f"vemtra-make.exe under Wine wrote other bytes than vemtra-make ({output})")
        log(f"  vemtra-make.exe under Wine: the same {os.path.getsize(output)} bytes, "
            f"{seconds:.2f} s (native {native_seconds:.2f} s)")
        self.windows_rows.append((os.path.getsize(output), native_seconds, seconds))
        os.remove(output)

    def entry_count(self, builds, patch):
        """The entries of a container, from vemtra-make inspect (its own build's first)."""
        for build in builds:
            result = subprocess.run([build.make, "inspect", patch], capture_output=True, text=True)
            found = re.search(r"^entries: (\d+)", result.stdout, re.MULTILINE)
            if result.returncode == 0 and found:
                return int(found.group(1))
        return None

    def apply_tree(self, result, old_copy, new_copy, files, trace=None):
        """One vemtra-apply run on a fresh copy of the old tree, checked file by
        file; its wall time. With trace, under strace -c -f -w writing there."""
        target = os.path.join(self.scratch, "tree-target")
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(old_copy, target)
        os.sync()  # the installed software is on the disk, not in writes pending
        apply = [result.build.apply, "--yes", result.patch, target]
        if trace:
            apply = ["strace", "-c", "-f", "-w", "-o", trace] + apply
        seconds, _ = self.run_checked(f"vemtra-apply of {result.build.label}, the tree patch", apply,
                                      timed(apply, self.env))
        for rel in files:
            self.same(os.path.join(target, rel), os.path.join(new_copy, rel),
                      f"tree patch of {result.build.label}, {rel}")
        shutil.rmtree(target, ignore_errors=True)
        return seconds


# --- The table ---


def ratio(value, reference):
    if value is None or not reference:
        return "-"
    return f"{value / reference:.2f}"


def number(value, fmt="{:d}"):
    return "-" if value is None else fmt.format(value)


HEADER = (f"{'file':<44} {'old':>9} {'new':>9} {'tool':<12} {'raw':>9} {'/bsd':>5} {'xz -9':>8} {'/bsd':>5} "
          f"{'enc s':>7} {'/bsd':>5} {'peak MB':>7} {'/bsd':>5} {'apply s':>7} {'/bsp':>5}")


def rows_for(label, old_size, new_size, measures):
    reference = next((m for m in measures if m.tool == "bsdiff"), None)
    lines = []
    for i, m in enumerate(measures):
        first = i == 0
        name = label if len(label) <= 44 else "..." + label[-41:]
        lines.append(
            f"{name if first else '':<44} {number(old_size) if first else '':>9} {number(new_size) if first else '':>9} "
            f"{m.tool:<12} {number(m.raw):>9} {ratio(m.raw, reference and reference.raw):>5} "
            f"{number(m.xz):>8} {ratio(m.xz, reference and reference.xz):>5} "
            f"{number(m.encode, '{:.3f}'):>7} {ratio(m.encode, reference and reference.encode):>5} "
            f"{number(m.peak and m.peak / 1024, '{:.1f}'):>7} {ratio(m.peak, reference and reference.peak):>5} "
            f"{number(m.apply, '{:.3f}'):>7} {ratio(m.apply, reference and reference.apply):>5}"
            + (f"  {m.note}" if m.note else ""))
    return lines


def apply_header(reference):
    return (f"{'tree row':<40} {'entries':>7} {'changed':>7} {'bspatch s':>9}  {'build':<9} {'apply s':>7} "
            f"{'/bsp':>5} {'/' + reference[:8]:>9} {'strace s':>8} {'flush s':>7} {'flush%':>6} {'lock%':>6} "
            f"{'fs%':>5} {'flushes':>7} {'calls/e':>7} "
            f"{'fs/e':>6} " + " ".join(f"{group:>6}" for group in FS_GROUPS))


def apply_rows(label, changed, bspatch, results):
    """The apply section's lines of one tree row: a line per build."""
    lines = []
    reference = results[0].median()
    for i, r in enumerate(results):
        per_entry = lambda n: "-" if not r.entries else f"{n / r.entries:.1f}"
        share = lambda names: number(r.share(names) and 100 * r.share(names), "{:.1f}")
        name = label if len(label) <= 40 else "..." + label[-37:]
        lines.append(
            f"{name if i == 0 else '':<40} {number(r.entries) if i == 0 else '':>7} "
            f"{number(changed) if i == 0 else '':>7} {number(bspatch, '{:.3f}') if i == 0 else '':>9}  "
            f"{r.build.label:<9} {number(r.median(), '{:.3f}'):>7} {ratio(r.median(), bspatch):>5} "
            f"{ratio(r.median(), reference):>9} {number(r.strace_seconds(), '{:.3f}'):>8} "
            f"{number(r.seconds_in(FLUSH_CALLS), '{:.3f}'):>7} {share(FLUSH_CALLS):>6} {share(LOCK_CALLS):>6} "
            f"{share(set().union(*FS_GROUPS.values())):>5} "
            f"{r.calls(FLUSH_CALLS):>7} {per_entry(r.calls()):>7} "
            f"{per_entry(sum(r.calls(names) for names in FS_GROUPS.values())):>6} "
            + " ".join(f"{per_entry(r.calls(names)):>6}" for names in FS_GROUPS.values()))
    if len(results) > 1:
        same = len({digest(r.patch) for r in results}) == 1
        lines.append(f"{'':<40} the builds' containers: "
                     + ("byte for byte the same" if same else
                        ", ".join(f"{r.build.label} {r.measure.raw} bytes" for r in results)))
    return lines


def apply_section(builds, rows, runs, strace_runs):
    """rows: (label, changed files, bspatch seconds, [TreeApply per build]).
    The compare build, when there is one, comes first: the others' reference."""
    order = list(range(1, len(builds))) + [0]
    header = apply_header(builds[order[0]].label)
    lines = [f"== Applying the tree containers: builds {', '.join(builds[i].label for i in order)}",
             f"   apply s: median of {runs} whole vemtra-apply runs without strace; bspatch s: median of the",
             "   same rounds' sums of bspatch over the row's changed files (each round: bspatch, then every build);",
             f"   /bsp: to bspatch; /{builds[order[0]].label}: to that build; then from {strace_runs} more runs under",
             "   strace -c -f -w (medians): strace s: their wall time; flush s: their time in",
             f"   {'/'.join(sorted(FLUSH_CALLS))}; flush%, lock%, fs%: the share of a run's wall time in those, in",
             f"   {'/'.join(sorted(LOCK_CALLS))} and in the calls on files and folders;",
             "   flushes: their count; calls/e, fs/e: system calls per container entry (the process start",
             "   included), all and those on files and folders, then by group (stat: the stat and access calls;",
             "   other: links, modes, times, listing)",
             header, "-" * len(header)]
    for label, changed, bspatch, results in rows:
        lines += apply_rows(label, changed, bspatch, [results[i] for i in order])
    if len(rows) > 1:
        total_bspatch = sum(row[2] for row in rows)
        sums = {i: sum(row[3][i].median() for row in rows) for i in order}
        lines.append(f"all rows: bspatch {total_bspatch:.3f} s over {sum(row[1] for row in rows)} changed files; "
                     + "; ".join(f"{builds[i].label} {sums[i]:.3f} s = {ratio(sums[i], total_bspatch)} x bspatch"
                                 + ("" if i == order[0] else f", {ratio(sums[i], sums[order[0]])} x "
                                    f"{builds[order[0]].label}") for i in order))
    return lines


def summed(tool, measures):
    kept = [m for m in measures if m.raw is not None]
    if not kept:
        return Measure(tool, note="no patch")
    return Measure(tool, sum(m.raw for m in kept), sum(m.xz for m in kept), sum(m.encode for m in kept),
                   max(m.peak for m in kept), sum(m.apply for m in kept),
                   "" if len(kept) == len(measures) else f"{len(measures) - len(kept)} failed")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", default=os.path.join(here, "..", "..", "shared", "corpus.tsv"))
    parser.add_argument("--work", default=os.environ.get("VEMTRA_BENCH_WORK", "/tmp/vemtra-corpus-bench"))
    parser.add_argument("--encode-file", required=True, help="the benchmark's single-file patch maker")
    parser.add_argument("--vemtra-apply", required=True)
    parser.add_argument("--vemtra-make", required=True)
    parser.add_argument("--label", default="tree", help="the name of this build in the table (its commit)")
    parser.add_argument("--compare-apply", help="vemtra-apply of a second build, applied beside the first")
    parser.add_argument("--compare-make", help="vemtra-make of that build, for its own tree containers")
    parser.add_argument("--compare-label", default="compare", help="the name of the second build")
    parser.add_argument("--apply-runs", type=int, default=5, help="vemtra-apply runs per tree and build (median)")
    parser.add_argument("--strace-runs", type=int, default=3, help="vemtra-apply runs under strace (median)")
    parser.add_argument("--only", action="append", help="corpus rows by name (repeatable)")
    parser.add_argument("--windows-make", help="vemtra-make.exe: its tree containers must be the native ones")
    parser.add_argument("--wine-run", default=os.path.join(here, "..", "tests", "win32", "wine-run.sh"),
                        help="the runner of Windows programs (with --windows-make)")
    parser.add_argument("--no-update", action="store_true", help="skip apt-get update")
    args = parser.parse_args()
    if bool(args.compare_apply) != bool(args.compare_make):
        parser.error("--compare-apply and --compare-make go together")
    if args.apply_runs < 1 or args.strace_runs < 1:
        parser.error("--apply-runs and --strace-runs take 1 or more")

    report = []
    rows = read_corpus(args.corpus)
    if args.only:
        rows = [r for r in rows if r[0] in args.only]
    fetched = fetch(rows, args.work, not args.no_update, report)
    bench = Bench(args)
    baseline = bench.baseline_peak()
    builds = [Build(args.label, args.vemtra_make, args.vemtra_apply)]
    if args.compare_apply:
        builds.append(Build(args.compare_label, args.compare_make, args.compare_apply))

    lines = [HEADER, "-" * len(HEADER)]
    corpus_files = {tool: [] for tool in TOOLS}
    corpus_trees = []
    apply_table = []
    memory = []  # (ratio above the process's own peak, raw ratio, old + new, file)
    for name, versions in fetched.items():
        for (old_version, old_root), (new_version, new_root) in zip(versions, versions[1:]):
            lines.append(f"== {name}: {old_version} -> {new_version}")
            old_files = set(regular_files(old_root))
            new_files = regular_files(new_root)
            both = [f for f in new_files if f in old_files]
            only_new = [f for f in new_files if f not in old_files]
            if only_new:
                report.append(f"{name} {new_version}: {len(only_new)} files without an old version "
                              "(in the tree container only)")
            unchanged = {tool: [] for tool in TOOLS}
            pair_files = {tool: [] for tool in TOOLS}
            changed = []  # (old, new, bsdiff patch) of the files that differ
            for count, rel in enumerate(both, 1):
                old, new = os.path.join(old_root, rel), os.path.join(new_root, rel)
                log(f"[{name} {new_version}] {count}/{len(both)} {rel}")
                measures = [bench.encode_and_apply(tool, old, new) for tool in TOOLS]
                for m in measures:
                    pair_files[m.tool].append(m)
                old_size, new_size = os.path.getsize(old), os.path.getsize(new)
                ours = measures[0]
                memory.append(((ours.peak - baseline) * 1024 / max(old_size + new_size, 1),
                               ours.peak * 1024 / max(old_size + new_size, 1), old_size + new_size, rel))
                if digest(old) == digest(new):
                    for m in measures:
                        unchanged[m.tool].append(m)
                else:
                    lines += rows_for(rel, old_size, new_size, measures)
                    if next(m for m in measures if m.tool == "bsdiff").raw is None:
                        report.append(f"{name} {new_version}: bsdiff failed on {rel}, left out of the bspatch sum")
                    else:
                        changed.append(bench.keep_bsdiff_patch(len(changed), old, new))
            if unchanged["vemtra"]:
                lines += rows_for(f"({len(unchanged['vemtra'])} unchanged files, summed)", None, None,
                                  [summed(tool, unchanged[tool]) for tool in TOOLS])
            for tool in TOOLS:
                corpus_files[tool] += pair_files[tool]
            pair_sums = [summed(tool, pair_files[tool]) for tool in TOOLS]
            log(f"[{name} {new_version}] the tree: {len(builds)} builds, {args.apply_runs} apply runs each")
            bspatch, trees = bench.tree(builds, old_root, new_root, new_files, changed)
            corpus_trees.append(trees[0].measure)
            lines += rows_for(f"tree: {len(both)} files, sums for per-file tools", None, None,
                              [t.measure for t in trees] + pair_sums)
            apply_table.append((f"{name} {old_version} -> {new_version}", len(changed), bspatch, trees))

    lines.append("== whole corpus")
    file_sums = [summed(tool, corpus_files[tool]) for tool in TOOLS]
    lines += rows_for("all files, per-file patches summed", None, None, file_sums)
    tree_sum = summed("vemtra-make", corpus_trees)
    lines += rows_for("all trees (vemtra-make) against per-file sums", None, None,
                      [tree_sum] + file_sums[1:])

    print("\n".join(lines))
    print()
    print("\n".join(apply_section(builds, apply_table, args.apply_runs, args.strace_runs)))
    print()
    targets = corpus_targets(tree_sum, file_sums, memory, baseline)
    print("\n".join(targets))
    if bench.windows_rows:
        native = sum(row[1] for row in bench.windows_rows)
        wine = sum(row[2] for row in bench.windows_rows)
        print(f"  vemtra-make.exe under Wine: the same bytes as vemtra-make on all {len(bench.windows_rows)} trees;"
              f" -j 1 {wine:.2f} s against {native:.2f} s native (Wine's time is indicative only)")
    if report:
        print()
        print("\n".join(report))


def corpus_targets(tree, files, memory, baseline):
    ours, bsd, xd = files[0], files[1], files[2]
    verdict = lambda ok: "met" if ok else "MISSED"
    lines = ["Targets (whole corpus)"]
    if bsd.xz:
        lines.append(f"  xz -9 of our tree containers / bsdiff patches: {tree.xz} / {bsd.raw} = {tree.xz / bsd.raw:.3f} "
                     f"(target <= 0.80: {verdict(tree.xz <= 0.8 * bsd.raw)}); "
                     f"per-file containers: {ours.xz} / {bsd.raw} = {ours.xz / bsd.raw:.3f}")
    if xd.raw:
        lines.append(f"  raw tree containers / xdelta3 -9: {tree.raw} / {xd.raw} = {tree.raw / xd.raw:.3f} "
                     f"(target <= 0.80: {verdict(tree.raw <= 0.8 * xd.raw)}); "
                     f"per-file containers: {ours.raw} / {xd.raw} = {ours.raw / xd.raw:.3f}")
    if bsd.encode:
        lines.append(f"  encode time, one thread, per-file sums: {ours.encode:.2f} s / bsdiff {bsd.encode:.2f} s = "
                     f"{ours.encode / bsd.encode:.2f} (target <= 1.00: {verdict(ours.encode <= bsd.encode)}); "
                     f"vemtra-make -j 1 over the trees: {tree.encode:.2f} s = {tree.encode / bsd.encode:.2f}")
    # Below a megabyte the process's own memory (libraries, buffers) is most
    # of the peak, and a ratio to the file sizes says nothing about the encoder.
    large = [m for m in memory if m[2] >= (1 << 20)]
    small = [m for m in memory if m[2] < (1 << 20)]
    if large:
        worst = max(large, key=lambda m: m[1])
        lines.append(f"  memory: worst peak / (old + new) over the {len(large)} files of 1 MiB and more: {worst[1]:.2f} "
                     f"({worst[3]}; target <= 10: {verdict(worst[1] <= 10)})")
    if small:
        worst = max(small, key=lambda m: m[0] * m[2])
        lines.append(f"  memory, the {len(small)} smaller files: at most {worst[0] * worst[2] / 1024:.0f} KB above the "
                     f"{baseline} KB that the encoder process takes for two empty files ({worst[3]})")
    if bsd.apply:
        lines.append(f"  apply: vemtra-apply runs {ours.apply:.2f} s / bspatch {bsd.apply:.2f} s = "
                     f"{ours.apply / bsd.apply:.2f} (target <= 2.00: {verdict(ours.apply <= 2 * bsd.apply)}); "
                     f"tree runs {tree.apply:.2f} s = {tree.apply / bsd.apply:.2f}")
    return lines


if __name__ == "__main__":
    try:
        main()
    except BenchFailure as failure:
        print(f"corpus_bench: {failure}", file=sys.stderr)
        sys.exit(1)
