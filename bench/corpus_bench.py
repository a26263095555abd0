#!/usr/bin/env python3
"""The corpus benchmark: our patches next to bsdiff, xdelta3 and zstd (and
HDiffPatch's hdiffz, given --hdiffz) on real updates, all measured in the
same run.

Rows come from rows files: Debian updates (name, package, versions oldest
first: ../shared/corpus.tsv and bench/debian-corpus.tsv by default, --corpus
to name others), fetched with `apt-get download` and unpacked with `dpkg-deb
-x`; and Windows programs in npm packages (bench/windows-corpus.tsv, --windows
to name others: name, package, versions, the program's path under package/),
fetched with `npm pack NAME@VERSION`, each version a tree of that one file.
Both are kept in the work folder. A version that cannot be fetched is skipped
and reported; rows marked large are measured only with --large (or --only).
For every pair of consecutive versions, every regular file of the new
version is patched by each tool: from the old file of its name, else from an
old file of a similar name (digits masked, or the same name in another
folder), else from one byte. The patch is applied to a copy of the old file
and the result compared with the new file (a mismatch ends the benchmark
with an error). The whole tree is patched once more with vemtra-make into
one directory container (its default form: compressed), applied with
vemtra-apply and compared file by file. With a second build (--compare-apply,
--compare-make: corpus_bench.sh --compare-commit REV builds one from another
commit) each build makes its own tree container and applies it, and the
apply section shows both side by side. A row of three versions or more also
gets one container from all its older versions to the newest.

Measured per patch: its size as written and after `xz -9e`, the encoder's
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

Each build's tree container is also applied twice to one more fresh copy
of the old tree, the second run as a user who starts the patch again: it may
write only the files new in NEW again (carried whole, they are written
whatever the target holds) and must leave every other file and the backup
folder as the first run left them, with every changed file's old version in
the backup folder under its own name. Of the first build this is demanded
(the benchmark ends with an error otherwise); of a second build it is shown.

With --windows-make VEMTRA_MAKE_EXE every tree container is made a second
time by vemtra-make.exe under Wine (the wine-run of its build, in that
build's own prefix; the same time zone) and must be the native builder's byte for byte; its time is given,
indicative only.

The table at the end gives per pair the tree container and the forms its
patched entries use (raw, or patched as code: absolute or old-relative
references, "/reloc" with the relocation code), beside the peers' patches of the changed and new files (the
smaller of their sum and one tar of them after xz -9e), the HDiffPatch and
Zucchini figures quoted from the issues that asked for them where the row is
one of them, the encode and apply times as ratios to bsdiff and bspatch, the
system calls per entry, and the targets: at most 0.9 x the quoted HDiffPatch
figures of the Debian rows, at most the quoted Zucchini figures, on the
Windows rows at most 0.9 x the best peer measured, and every row where a
peer is smaller.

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

TOOLS = ["vemtra", "bsdiff", "xdelta3", "zstd"]  # and "hdiffz" with --hdiffz


def log(text):
    print(text, file=sys.stderr, flush=True)


class BenchFailure(Exception):
    pass


# --- Fetching the corpus ---


class Row:
    """One row of a rows file: versions of one piece of software, oldest first."""

    def __init__(self, name, kind, package, versions, path=None, large=False):
        self.name, self.kind, self.package, self.versions, self.path, self.large = (
            name, kind, package, versions, path, large)


def read_rows(path, kind):
    """The rows of a rows file: Debian rows (name, package, versions[, large]) or
    npm rows (name, package, versions, path under package/[, large])."""
    rows = []
    try:
        f = open(path, encoding="utf-8")
    except OSError as error:
        raise BenchFailure(f"cannot read the rows file {path} ({error.strerror})")
    need = 4 if kind == "npm" else 3
    with f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) < need or len(fields) > need + 1 or (len(fields) > need and fields[need] != "large"):
                columns = "name, package, versions" + (", path" if kind == "npm" else "") + "[, large]"
                raise BenchFailure(f"{path}: a row has the columns {columns}: {line!r}")
            rows.append(Row(fields[0], kind, fields[1], [v for v in fields[2].split(",") if v],
                            fields[3] if kind == "npm" else None, len(fields) > need))
    return rows


def unpack_once(tree, unpack):
    """Fills tree through unpack(partial folder) unless it is there already."""
    if not os.path.isdir(tree):
        partial = tree + ".partial"
        shutil.rmtree(partial, ignore_errors=True)
        os.makedirs(partial)
        unpack(partial)
        os.rename(partial, tree)


def fetch_debian(row, work, report):
    """[(version, tree folder)] of the row's versions at hand, each version
    downloaded with apt-get download and unpacked with dpkg-deb -x once."""
    debs = os.path.join(work, "debs")
    trees = os.path.join(work, "trees")
    os.makedirs(debs, exist_ok=True)
    os.makedirs(trees, exist_ok=True)
    at_hand = []
    for version in row.versions:
        # PACKAGE=VERSION: a package whose name changes with its version.
        package, version = version.split("=", 1) if "=" in version else (row.package, version)
        safe = version.replace(":", "%3a")
        tree = os.path.join(trees, f"{package}_{safe}")
        find = lambda: next((os.path.join(debs, f) for f in sorted(os.listdir(debs))
                             if f.startswith(f"{package}_{safe}_") and f.endswith(".deb")), None)
        deb = find()
        if deb is None:
            log(f"apt-get download {package}={version}")
            result = subprocess.run(["apt-get", "download", f"{package}={version}"], cwd=debs,
                                    capture_output=True, text=True)
            deb = find()
            if result.returncode != 0 or deb is None:
                last = (result.stderr.strip().splitlines() or ["no output"])[-1]
                report.append(f"skipped {row.name} {version}: {package}={version} cannot be downloaded ({last})")
                continue
        unpack_once(tree, lambda partial: subprocess.run(["dpkg-deb", "-x", deb, partial], check=True))
        at_hand.append((version, tree))
    return at_hand


def fetch_npm(row, work, report):
    """[(version, tree folder)] of the row's versions at hand: each package
    fetched with npm pack once, and a tree holding only the row's file (its
    path under package/ kept)."""
    packs = os.path.join(work, "npm")
    trees = os.path.join(work, "trees", "npm")
    os.makedirs(packs, exist_ok=True)
    os.makedirs(trees, exist_ok=True)
    at_hand = []
    for version in row.versions:
        safe = re.sub(r"[^A-Za-z0-9._-]", "_", f"{row.package}@{version}")
        pack = os.path.join(packs, safe + ".tgz")
        if not os.path.exists(pack):
            log(f"npm pack {row.package}@{version}")
            partial = pack + ".partial"
            shutil.rmtree(partial, ignore_errors=True)
            os.makedirs(partial)
            result = subprocess.run(["npm", "pack", "--silent", f"{row.package}@{version}"], cwd=partial,
                                    capture_output=True, text=True)
            made = [f for f in os.listdir(partial) if f.endswith(".tgz")]
            if result.returncode != 0 or len(made) != 1:
                last = (result.stderr.strip().splitlines() or ["no output"])[-1]
                report.append(f"skipped {row.name} {version}: npm pack {row.package}@{version} failed ({last})")
                shutil.rmtree(partial, ignore_errors=True)
                continue
            os.rename(os.path.join(partial, made[0]), pack)
            shutil.rmtree(partial)
        tree = os.path.join(trees, f"{row.name}_{re.sub(r'[^A-Za-z0-9._-]', '_', version)}")
        try:
            unpack_once(tree, lambda partial: subprocess.run(
                ["tar", "-xzf", pack, "-C", partial, "--strip-components=1", f"package/{row.path}"],
                check=True, capture_output=True))
        except subprocess.CalledProcessError:
            report.append(f"skipped {row.name} {version}: {row.package}@{version} holds no package/{row.path}")
            continue
        at_hand.append((version, tree))
    return at_hand


def fetch(rows, work, update, report):
    """[(row, [(version, tree folder), ...])] of the versions at hand."""
    if update and any(row.kind == "debian" for row in rows):
        log("apt-get update")
        result = subprocess.run(["apt-get", "update"], capture_output=True, text=True)
        if result.returncode != 0:
            report.append(f"apt-get update failed (exit {result.returncode}); downloading from the lists at hand")
    fetched = []
    for row in rows:
        at_hand = (fetch_npm if row.kind == "npm" else fetch_debian)(row, work, report)
        if len(at_hand) < 2:
            report.append(f"skipped {row.name}: fewer than two versions at hand")
        fetched.append((row, at_hand))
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


def printable(rel):
    return all(32 <= ord(c) < 127 for c in rel)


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
    result = subprocess.run(["xz", "-9e", "-c", "-k", path], capture_output=True, check=True)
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


def renamed_sources(only_new, gone, old_root, new_root):
    """{new file: old file} for the files of NEW without an old file of their
    name: the old file (one NEW no longer has) of the same path once digits
    are masked (a version in a folder's or the file's name), else of the same
    name in another folder (a moved file), else of the masked name anywhere;
    of several, the one closest in size. The per-file tools patch from it."""
    mask = lambda text: re.sub(r"[0-9]+", "#", text)
    keys = [mask, lambda rel: os.path.basename(rel), lambda rel: mask(os.path.basename(rel))]
    indexes = []
    for key in keys:
        index = {}
        for old in gone:
            index.setdefault(key(old), []).append(old)
        indexes.append((key, index))
    sources = {}
    for rel in only_new:
        for key, index in indexes:
            candidates = index.get(key(rel))
            if candidates:
                size = os.path.getsize(os.path.join(new_root, rel))
                sources[rel] = min(candidates,
                                   key=lambda old: (abs(os.path.getsize(os.path.join(old_root, old)) - size), old))
                break
    return sources


class PairResult:
    """One pair of versions of one row: what the table shows of it."""

    def __init__(self, row, old_version, new_version, tree, files, changed, bsdiff_seconds, bspatch, bundles):
        self.row, self.old_version, self.new_version, self.tree = row, old_version, new_version, tree
        self.files, self.changed, self.bsdiff_seconds, self.bspatch = files, changed, bsdiff_seconds, bspatch
        self.bundles = bundles  # {tool: (sum of the raw patches, xz -9e of their tar, patches)}


class Build:
    """One vemtra-make and vemtra-apply pair, named by its commit."""

    def __init__(self, label, make, apply):
        self.label, self.make, self.apply = label, make, apply


class TreeApply:
    """One build on one tree row: its container, its apply runs, the strace runs."""

    def __init__(self, build, patch, measure):
        self.build, self.patch, self.measure = build, patch, measure
        self.entries = None
        self.forms = None  # the forms of the patched entries, from inspect
        self.rerun = None  # a Rerun of apply_twice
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


class Rerun:
    """What a second vemtra-apply run of one tree container did (Bench.apply_twice)."""

    def __init__(self, new_files, rewritten, misplaced, updated):
        self.new_files = new_files  # files new in NEW: embedded, the second run writes them again
        self.rewritten = rewritten  # other files that the second run wrote, moved or removed
        self.misplaced = misplaced  # changed files whose old version is not in the backup under their name
        self.updated = updated  # entries the second run reported already updated

    def sound(self):
        return not self.rewritten and not self.misplaced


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
        # What the per-file tools patch a file from that has no old file:
        # one byte (bsdiff refuses an empty old file).
        self.nothing = os.path.join(self.scratch, "nothing")
        with open(self.nothing, "wb") as f:
            f.write(b"\0")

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

    def encode_and_apply(self, tool, old, new, keep=None):
        """One tool on one file: patch, its xz size, applying it, the check.
        With keep (from fresh_kept), the patch is kept there for bundles()."""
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
            "hdiffz": [self.args.hdiffz, "-m-6", "-SD", "-c-lzma2-9-16m", old, new, patch],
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
                "hdiffz": [os.path.join(os.path.dirname(self.args.hdiffz), "hpatchz"), old, patch, out],
            }[tool]
        apply_seconds, _ = self.run_checked(f"{tool}: applying its patch", apply, timed(apply, self.env))
        self.same(out, new, f"{tool} applied to {old}")
        if keep:
            folder = os.path.join(keep, tool)
            os.makedirs(folder, exist_ok=True)
            shutil.copyfile(patch, os.path.join(folder, f"{len(os.listdir(folder)):06d}"))
        return Measure(tool, raw, xz, seconds, peak, apply_seconds)

    def fresh_kept(self):
        """An empty folder for the patches of one pair of versions."""
        kept = os.path.join(self.scratch, "shipped")
        shutil.rmtree(kept, ignore_errors=True)
        os.makedirs(kept)
        return kept

    def bundles(self, kept):
        """{tool: (raw bytes, bundle bytes, patches)} of the patches kept for a pair:
        their sum, and the size of one tar of them all after xz -9e (what a
        publisher of per-file patches would ship at the least)."""
        found = {}
        for tool in TOOLS:
            folder = os.path.join(kept, tool)
            names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
            if not names:
                found[tool] = (0, 0, 0)
                continue
            tar = subprocess.run(["tar", "--sort=name", "--owner=0", "--group=0", "--numeric-owner", "--mtime=@0",
                                  "-cf", "-", "-C", folder] + names, capture_output=True, check=True)
            xz = subprocess.run(["xz", "-9e", "-c"], input=tar.stdout, capture_output=True, check=True)
            found[tool] = (sum(os.path.getsize(os.path.join(folder, n)) for n in names), len(xz.stdout), len(names))
        return found

    def chain(self, make, apply, versions):
        """One container from every older version of a row to its newest, by
        vemtra-make (its default form), applied to each older version and checked.
        Its size."""
        copies = []
        for i, (_, root) in enumerate(versions):
            copy = os.path.join(self.scratch, f"chain-{i}")
            self.regular_copy(root, [f for f in regular_files(root) if printable(f)], copy)
            copies.append(copy)
        patch = os.path.join(self.scratch, "chain.vem")
        command = [make, "-q"] + copies + ["-o", patch]
        self.run_checked("vemtra-make of all versions", command, timed(command, self.env))
        target = os.path.join(self.scratch, "chain-target")
        newest = copies[-1]
        for copy in copies[:-1]:
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(copy, target)
            command = [apply, "--yes", patch, target]
            self.run_checked("vemtra-apply of the container of all versions", command, timed(command, self.env))
            for rel in regular_files(newest):
                self.same(os.path.join(target, rel), os.path.join(newest, rel), f"the container of all versions, {rel}")
        size = os.path.getsize(patch)
        for folder in copies + [target]:
            shutil.rmtree(folder, ignore_errors=True)
        return size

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
        self.regular_copy(old_root, [f for f in regular_files(old_root) if printable(f)], old_copy)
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
            result.forms = self.forms_of(build, patch)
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
        for i, result in enumerate(results):
            result.measure.apply = result.median()
            result.rerun = self.apply_twice(result, old_copy, new_copy, files)
            if i == 0 and not result.rerun.sound():
                raise BenchFailure(f"the second run of {result.build.label}'s tree patch ({old_root} -> {new_root}): "
                                   f"{len(result.rerun.rewritten)} files written again that are not new "
                                   f"({', '.join(result.rerun.rewritten[:3])}), {len(result.rerun.misplaced)} old "
                                   f"versions not in the backup folder under their own name "
                                   f"({', '.join(result.rerun.misplaced[:3])})")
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

    def forms_of(self, build, patch):
        """The forms of a container's patched entries, as its own build's inspect lists them: "raw", or
        the reference forms of the entries patched as code (with "raw" where some other entry is patched)."""
        result = subprocess.run([build.make, "inspect", patch], capture_output=True, text=True)
        if result.returncode != 0:
            return "-"
        code = [form + ("/reloc" if reloc else "") for form, reloc in
                re.findall(r"patched as code \(([a-z-]+) references, (relocation code, )?", result.stdout)]
        patched = len(re.findall(r"^\s*patched\b", result.stdout, re.MULTILINE))
        forms = sorted(set(code)) + (["raw"] if not code or patched > len(code) else [])
        return "+".join(forms)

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


    def apply_twice(self, result, old_copy, new_copy, files):
        """vemtra-apply run twice on a fresh copy of the old tree, the second
        time as a user who starts the patch again. Files new in NEW are carried
        whole, so the second run writes them again (their first copy goes to
        the backup folder); it must leave every other file, and the backup
        folder, as the first run left them, and every changed file's old
        version must be in the backup folder under its own name."""
        target = os.path.join(self.scratch, "tree-target")
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(old_copy, target)
        apply = [result.build.apply, "--yes", result.patch, target]
        self.run_checked(f"vemtra-apply of {result.build.label}, the tree patch", apply, timed(apply, self.env))
        first = snapshot(target)
        second = subprocess.run(apply, capture_output=True, env=self.env)
        self.run_checked(f"vemtra-apply of {result.build.label}, the tree patch a second time", apply,
                         (0.0, 0, second))
        again = snapshot(target)
        for rel in files:
            self.same(os.path.join(target, rel), os.path.join(new_copy, rel),
                      f"tree patch of {result.build.label} applied twice, {rel}")
        old_files = set(regular_files(old_copy))
        new_files = [rel for rel in files if rel not in old_files]
        may_change = set(new_files) | {os.path.join(BACKUP_FOLDER, rel) for rel in new_files}
        rewritten = sorted(rel for rel in set(first) | set(again)
                           if rel not in may_change and first.get(rel) != again.get(rel))
        misplaced = []
        for rel in files:
            if rel not in old_files:
                continue
            old_digest = digest(os.path.join(old_copy, rel))
            if old_digest == digest(os.path.join(new_copy, rel)):
                continue  # unchanged: never backed up
            kept = again.get(os.path.join(BACKUP_FOLDER, rel))
            if kept is None or kept[-1] != old_digest:
                misplaced.append(rel)
        shutil.rmtree(target, ignore_errors=True)
        return Rerun(new_files, rewritten, misplaced, second.stdout.decode(errors="replace").count(
            "(ok, already updated)"))


# The backup folder of vemtra-make's default.
BACKUP_FOLDER = "backup"


def snapshot(root):
    """{relative path: (inode, modification time, size, digest)} of the regular files under root."""
    found = {}
    for rel in regular_files(root):
        st = os.stat(os.path.join(root, rel))
        found[rel] = (st.st_ino, st.st_mtime_ns, st.st_size, digest(os.path.join(root, rel)))
    return found


def rerun_section(builds, rows):
    """rows: (label, changed files, bspatch seconds, [TreeApply per build])."""
    header = (f"{'tree row':<40} {'build':<9} {'container':>9} {'change':>7} {'new':>5} {'updated':>7} "
              f"{'rewritten':>9} {'misplaced':>9}")
    lines = ["== Each tree container applied twice, the second time as a user who starts it again: container",
             f"   bytes and their change against {builds[-1].label}; new: files new in NEW (carried whole, the",
             "   second run writes them again); updated: entries the second run found already updated;",
             "   rewritten: other files the second run wrote, moved or removed; misplaced: changed files whose",
             f"   old version is not in the backup folder under their own name (demanded of {builds[0].label}: none)",
             header, "-" * len(header)]
    for label, _, _, results in rows:
        reference = results[-1].measure.raw
        name = label if len(label) <= 40 else "..." + label[-37:]
        for i, r in enumerate(results):
            change = f"{100 * (r.measure.raw - reference) / reference:+.2f}%"
            lines.append(f"{name if i == 0 else '':<40} {r.build.label:<9} {r.measure.raw:>9} {change:>7} "
                         f"{len(r.rerun.new_files):>5} {r.rerun.updated:>7} {len(r.rerun.rewritten):>9} "
                         f"{len(r.rerun.misplaced):>9}")
    return lines


# --- The table ---


def ratio(value, reference):
    if value is None or not reference:
        return "-"
    return f"{value / reference:.2f}"


def number(value, fmt="{:d}"):
    return "-" if value is None else fmt.format(value)


HEADER = (f"{'file':<44} {'old':>9} {'new':>9} {'tool':<12} {'raw':>9} {'/bsd':>5} {'xz -9e':>8} {'/bsd':>5} "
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


# HDiffPatch 4.12's patches on corpus rows, quoted from the issue that asked
# for this table (directory mode, -m-6 -SD -c-lzma2-9-16m): not measured
# here, as that tool is not installed. "K" is read as 1000 bytes, the reading
# least kind to us.
KNOWN_SOURCE = "HDiffPatch 4.12 -m-6 -SD -c-lzma2-9-16m, quoted from the issue, not measured"
KNOWN_TREES = {
    ("libssl3", "3.0.20-1~deb12u2", "3.0.22-1~deb12u2"): 461483,
    ("git", "1:2.39.5-0+deb12u2", "1:2.39.5-0+deb12u3"): 96795,
}
KNOWN_FILES = [
    ("libssl3", ("3.0.20-1~deb12u2", "3.0.22-1~deb12u2"), "usr/lib/x86_64-linux-gnu/libcrypto.so.3", 188500),
    ("git", ("1:2.39.5-0+deb12u2", "1:2.39.5-0+deb12u3"), "usr/bin/git", 87200),
]
# One container from all three versions, against the two patches (oldest and
# middle to newest) a publisher of that tool would ship.
KNOWN_CHAINS = {"libssl3": 994300}
# Windows rows, quoted from the issue that asked for executables patched as
# code: HDiffPatch 4.12 as above on the single file, and Zucchini's patch after
# xz -9e; not measured here either.
KNOWN_CODE_SOURCE = ("Windows rows: HDiffPatch as above and Zucchini + xz -9e on the single file, quoted "
                     "from the issue, not measured")
KNOWN_CODE = {  # (HDiffPatch, Zucchini)
    ("7za-x64", "5.1.1", "5.2.0"): (247820, 184300),
    ("7za-ia32", "5.1.1", "5.2.0"): (191211, 124940),
    ("rollup-x64-step", "4.9.6", "4.24.4"): (776453, 729652),
    ("lightningcss-x64-step", "1.25.1", "1.29.3"): (2063429, 2087396),
}
PEERS = ["bsdiff", "xdelta3", "zstd"]  # and "hdiffz" with --hdiffz


def the_table(table, known_files, chains):
    """Per pair of versions: the tree container as vemtra-make writes it by
    default beside the peers' per-file patches (and the quoted figures), the
    time ratios, the system calls per entry; then the targets."""
    header = (f"{'row':<46} {'kind':<6} {'files':>5} {'chg':>4} {'ours':>9} {'form':<12} "
              + " ".join(f"{p:>10}" for p in PEERS)
              + f" {'best peer':>10} {'/best':>5} {'quoted':>8} {'/quot':>5} {'zucch q':>8} {'/zuc':>5}"
              f" {'enc/bsd':>7} {'app/bsp':>7}"
              f" {'calls/e':>7} {'fs/e':>5}")
    lines = ["== The table: per pair of versions, the tree container (vemtra-make's default: compressed) against",
             "   the peers' patches of the changed and new files (unchanged files cost them nothing); a peer's",
             "   figure is the smaller of the sum of its patches and one tar of them after xz -9e (marked x);",
             "   new files without an old file of a similar name are patched by the peers from one byte.",
             f"   quoted: {KNOWN_SOURCE};",
             f"   {KNOWN_CODE_SOURCE} (zucch q: Zucchini's, quoted).",
             "   form: the forms of the container's patched entries (raw, or patched as code: absolute or",
             "   old-relative references, \"/reloc\" with the relocation code)",
             "   enc/bsd: vemtra-make -j 1 over the tree / bsdiff over the changed and new files; app/bsp: the",
             "   median vemtra-apply run / bspatch over the changed files; calls/e, fs/e: system calls per entry",
             "   of the apply (all, those on files and folders)",
             header, "-" * len(header)]
    losses = []
    ratios = {}
    bests = []  # (row, best peer)
    fs_calls = set().union(*FS_GROUPS.values())
    for r in table:
        ours = r.tree.measure.raw
        forms = {p: min((r.bundles[p][0], ""), (r.bundles[p][1], "x")) for p in PEERS if r.bundles[p][2]}
        best = min(forms.items(), key=lambda item: item[1][0]) if forms else None
        bests.append((r, best))
        key = (r.row.name, r.old_version, r.new_version)
        quoted = KNOWN_TREES.get(key, KNOWN_CODE.get(key, (None, None))[0])
        zucchini = KNOWN_CODE.get(key, (None, None))[1]
        label = f"{r.row.name} {r.old_version} -> {r.new_version}"
        label = label if len(label) <= 46 else label[:43] + "..."
        per_entry = lambda n: "-" if not r.tree.entries else f"{n / r.tree.entries:.1f}"
        lines.append(
            f"{label:<46} {r.row.kind:<6} {r.files:>5} {r.changed:>4} {ours:>9} {r.tree.forms or '-':<12} "
            + " ".join(f"{(str(forms[p][0]) + forms[p][1]) if p in forms else '-':>10}" for p in PEERS)
            + f" {best[0] if best else '-':>10} {ratio(ours, best and best[1][0]):>5} {number(quoted):>8}"
            f" {ratio(ours, quoted):>5} {number(zucchini):>8} {ratio(ours, zucchini):>5}"
            f" {ratio(r.tree.measure.encode, r.bsdiff_seconds):>7}"
            f" {ratio(r.tree.median(), r.bspatch):>7} {per_entry(r.tree.calls()):>7}"
            f" {per_entry(r.tree.calls(fs_calls)):>5}")
        if best:
            ratios.setdefault(r.row.kind, []).append(ours / best[1][0])
            if best[1][0] < ours:
                losses.append(f"    {r.row.name} {r.old_version} -> {r.new_version}: {best[0]}"
                              f"{' (xz bundle)' if best[1][1] else ''} {best[1][0]} bytes against {ours} "
                              f"({ours / best[1][0]:.3f})")
    if known_files:
        lines.append("single files (ours: the file's single-file container after xz -9e)")
        for name, (old, new), rel, measure in known_files:
            quoted = next(k[3] for k in KNOWN_FILES if k[0] == name and k[1] == (old, new) and k[2] == rel)
            lines.append(f"  {name} {old} -> {new} {rel}: {measure.xz} against quoted {quoted} "
                         f"({ratio(measure.xz, quoted)})")
    if chains:
        lines.append("one container from every older version to the newest (vemtra-make's default)")
        for name, versions, size in chains:
            quoted = KNOWN_CHAINS.get(name)
            lines.append(f"  {name} {', '.join(versions)}: {size}"
                         + (f" against quoted {quoted} ({ratio(size, quoted)})" if quoted else ""))
    verdict = lambda ok: "met" if ok else "MISSED"
    lines.append("Targets of the smaller deltas")
    against = [(f"{r.row.name} {r.old_version} -> {r.new_version} (tree)", r.tree.measure.raw,
                KNOWN_TREES[(r.row.name, r.old_version, r.new_version)])
               for r in table if (r.row.name, r.old_version, r.new_version) in KNOWN_TREES]
    against += [(f"{name} {rel} (file)", m.xz, next(k[3] for k in KNOWN_FILES if k[0] == name and k[2] == rel))
                for name, _, rel, m in known_files]
    against += [(f"{name}: all {len(versions)} versions (chain)", size, KNOWN_CHAINS[name])
                for name, versions, size in chains if name in KNOWN_CHAINS]
    for what, ours, quoted in against:
        lines.append(f"  {what}: {ours} / quoted {quoted} = {ours / quoted:.3f} (target <= 0.90: "
                     f"{verdict(ours <= 0.9 * quoted)})")
    for r in table:
        key = (r.row.name, r.old_version, r.new_version)
        if key in KNOWN_CODE:
            zucchini = KNOWN_CODE[key][1]
            lines.append(f"  {r.row.name} {r.old_version} -> {r.new_version} (tree): {r.tree.measure.raw} / "
                         f"Zucchini quoted {zucchini} = {r.tree.measure.raw / zucchini:.3f} (target <= 1: "
                         f"{verdict(r.tree.measure.raw <= zucchini)})")
    code_rows = [(r, best) for r, best in bests if r.row.kind == "npm" and best]
    if code_rows:
        far = [f"{r.row.name} {r.old_version} -> {r.new_version} {r.tree.measure.raw / best[1][0]:.3f}"
               for r, best in code_rows if r.tree.measure.raw > 0.9 * best[1][0]]
        lines.append(f"  Windows rows at most 0.9 x the best peer measured: {len(code_rows) - len(far)} of "
                     f"{len(code_rows)}: {verdict(not far)}" + (f" ({'; '.join(far)})" if far else ""))
    for kind, values in sorted(ratios.items()):
        mean = math.exp(sum(math.log(v) for v in values) / len(values))
        lines.append(f"  {kind} rows: ours / best peer, geometric mean {mean:.3f} over {len(values)} pairs, "
                     f"worst {max(values):.3f}")
    if losses:
        lines.append(f"  rows where a peer's patch is smaller than our container (target: none): "
                     f"{len(losses)} of {len(table)}: MISSED")
        lines += losses
    else:
        lines.append(f"  no row where a peer's patch is smaller than our container: met on all {len(table)} pairs")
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
    parser.add_argument("--corpus", action="append",
                        help="a rows file of Debian updates (repeatable; default: ../shared/corpus.tsv and "
                             "bench/debian-corpus.tsv)")
    parser.add_argument("--windows", action="append",
                        help="a rows file of Windows programs in npm packages (repeatable; default: "
                             "bench/windows-corpus.tsv; --windows '' for none)")
    parser.add_argument("--large", action="store_true", help="also the rows marked large")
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
    parser.add_argument("--only", action="append", help="rows by name (repeatable; large rows included)")
    parser.add_argument("--windows-make", help="vemtra-make.exe: its tree containers must be the native ones")
    parser.add_argument("--wine-run", help="the runner of Windows programs (with --windows-make; by default the "
                        "wine-run of the build that holds it)")
    parser.add_argument("--no-update", action="store_true", help="skip apt-get update")
    parser.add_argument("--hdiffz", help="HDiffPatch's hdiffz (hpatchz beside it): measured as one more peer")
    args = parser.parse_args()
    if args.hdiffz:
        TOOLS.append("hdiffz")
        PEERS.append("hdiffz")
    if bool(args.compare_apply) != bool(args.compare_make):
        parser.error("--compare-apply and --compare-make go together")
    if args.apply_runs < 1 or args.strace_runs < 1:
        parser.error("--apply-runs and --strace-runs take 1 or more")
    if args.windows_make and not args.wine_run:
        folder = os.path.dirname(os.path.abspath(args.windows_make))
        while not os.path.exists(os.path.join(folder, "wine-run")) and folder != os.path.dirname(folder):
            folder = os.path.dirname(folder)
        args.wine_run = os.path.join(folder, "wine-run")
        if not os.path.exists(args.wine_run):
            parser.error("--windows-make: no build folder with a wine-run above it; give --wine-run")

    report = []
    rows = [row for path in (args.corpus or [os.path.join(here, "..", "..", "shared", "corpus.tsv"),
                                             os.path.join(here, "debian-corpus.tsv")])
            for row in read_rows(path, "debian")]
    rows += [row for path in (args.windows if args.windows is not None else [os.path.join(here, "windows-corpus.tsv")])
             if path for row in read_rows(path, "npm")]
    if args.only:
        rows = [r for r in rows if r.name in args.only]
    elif not args.large:
        skipped = [r.name for r in rows if r.large]
        rows = [r for r in rows if not r.large]
        if skipped:
            report.append(f"left out without --large: {', '.join(skipped)}")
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
    table = []  # a PairResult per pair of versions
    known_files = []  # (row, pair, file, our per-file measure)
    chains = []  # (row, versions, container bytes)
    memory = []  # (ratio above the process's own peak, raw ratio, old + new, file)
    for row, versions in fetched:
        name = row.name
        for (old_version, old_root), (new_version, new_root) in zip(versions, versions[1:]):
            lines.append(f"== {name}: {old_version} -> {new_version}")
            old_files = set(regular_files(old_root))
            new_files = regular_files(new_root)
            # The container carries names of printable ASCII only: other files
            # are left out of the row, for every tool.
            unnamed = [f for f in new_files if not printable(f)]
            if unnamed:
                report.append(f"{name} {new_version}: {len(unnamed)} files left out, their names not printable "
                              f"ASCII (the container cannot name them): {', '.join(unnamed[:3])}"
                              + (" ..." if len(unnamed) > 3 else ""))
            old_files = {f for f in old_files if printable(f)}
            new_files = [f for f in new_files if printable(f)]
            both = [f for f in new_files if f in old_files]
            only_new = [f for f in new_files if f not in old_files]
            sources = renamed_sources(only_new, sorted(old_files - set(new_files)), old_root, new_root)
            if only_new:
                report.append(f"{name} {new_version}: {len(only_new)} files without an old file of their name "
                              f"({len(sources)} patched by the per-file tools from an old file of a similar name, "
                              "the others from nothing)")
            unchanged = {tool: [] for tool in TOOLS}
            pair_files = {tool: [] for tool in TOOLS}
            shipped = bench.fresh_kept()  # the per-file patches a publisher would ship, per tool
            changed = []  # (old, new, bsdiff patch) of the files that differ
            bsdiff_seconds = 0.0  # bsdiff's time over the changed and new files
            bsdiff_failed = []
            empty_new = 0
            work_list = ([(rel, os.path.join(old_root, rel), rel) for rel in both]
                         + [(rel, os.path.join(old_root, sources[rel]) if rel in sources else bench.nothing,
                             f"{rel} (from {sources[rel]})" if rel in sources else f"{rel} (new)")
                            for rel in only_new])
            for count, (rel, old, label) in enumerate(work_list, 1):
                new = os.path.join(new_root, rel)
                log(f"[{name} {new_version}] {count}/{len(work_list)} {label}")
                same = rel in old_files and digest(old) == digest(new)
                if not same and os.path.getsize(new) == 0:
                    # Nothing to patch: a per-file tool's publisher makes the
                    # file (bsdiff and zstd refuse an empty file); the tree
                    # container still holds its entry.
                    for tool in TOOLS:
                        pair_files[tool].append(Measure(tool, 0, 0, 0.0, 0, 0.0))
                    empty_new += 1
                    continue
                if not same and os.path.getsize(old) == 0:
                    old = bench.nothing  # bsdiff refuses an empty old file
                measures = [bench.encode_and_apply(tool, old, new, None if same else shipped)
                            for tool in TOOLS]
                for m in measures:
                    pair_files[m.tool].append(m)
                old_size, new_size = os.path.getsize(old), os.path.getsize(new)
                ours = measures[0]
                memory.append(((ours.peak - baseline) * 1024 / max(old_size + new_size, 1),
                               ours.peak * 1024 / max(old_size + new_size, 1), old_size + new_size, rel))
                if same:
                    for m in measures:
                        unchanged[m.tool].append(m)
                    continue
                lines += rows_for(label, old_size, new_size, measures)
                if any(k[0] == name and k[1] == (old_version, new_version) and k[2] == rel for k in KNOWN_FILES):
                    known_files.append((name, (old_version, new_version), rel, ours))
                bsd = next(m for m in measures if m.tool == "bsdiff")
                if bsd.raw is None:
                    bsdiff_failed.append(rel)
                else:
                    bsdiff_seconds += bsd.encode
                    changed.append(bench.keep_bsdiff_patch(len(changed), old, new))
            if empty_new:
                report.append(f"{name} {new_version}: {empty_new} changed files empty in NEW, nothing to patch for "
                              "the per-file tools (0 bytes)")
            if bsdiff_failed:
                report.append(f"{name} {new_version}: bsdiff failed on {len(bsdiff_failed)} files, left out of the "
                              f"bspatch sum and of bsdiff's patches: {', '.join(bsdiff_failed[:3])}"
                              + (" ..." if len(bsdiff_failed) > 3 else ""))
            if unchanged["vemtra"]:
                lines += rows_for(f"({len(unchanged['vemtra'])} unchanged files, summed)", None, None,
                                  [summed(tool, unchanged[tool]) for tool in TOOLS])
            for tool in TOOLS:
                corpus_files[tool] += pair_files[tool]
            if len(unchanged["vemtra"]) == len(work_list) and set(new_files) == old_files:  # nothing changed
                report.append(f"{name} {old_version} -> {new_version}: the same files, no patch to make (no row)")
                continue
            pair_sums = [summed(tool, pair_files[tool]) for tool in TOOLS]
            log(f"[{name} {new_version}] the tree: {len(builds)} builds, {args.apply_runs} apply runs each")
            bspatch, trees = bench.tree(builds, old_root, new_root, new_files, changed)
            corpus_trees.append(trees[0].measure)
            lines += rows_for(f"tree: {len(new_files)} files, sums for per-file tools", None, None,
                              [t.measure for t in trees] + pair_sums)
            apply_table.append((f"{name} {old_version} -> {new_version}", len(changed), bspatch, trees))
            table.append(PairResult(row, old_version, new_version, trees[0], len(new_files), len(changed),
                                    bsdiff_seconds, bspatch, bench.bundles(shipped)))
        if len(versions) > 2:
            log(f"[{name}] one container from all {len(versions)} versions")
            chains.append((name, [v for v, _ in versions], bench.chain(args.vemtra_make, args.vemtra_apply, versions)))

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
    print("\n".join(rerun_section(builds, apply_table)))
    print()
    print("\n".join(the_table(table, known_files, chains)))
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
        lines.append(f"  xz -9e of our tree containers / bsdiff patches: {tree.xz} / {bsd.raw} = {tree.xz / bsd.raw:.3f} "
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
