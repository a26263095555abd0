#!/usr/bin/env python3
"""Where a Windows applier's bytes come from, read from its link map.

    size-report.py PROGRAM.map [--members LIBRARY] [--symbols LIBRARY]

The appliers are linked with -Wl,-Map=<name>.map beside them (app/CMakeLists.txt).
Every input section kept in the program is counted under its origin (our layers,
liblzma, libstdc++, libgcc, winpthreads, the mingw CRT, the import tables, the
resources; with link-time optimisation our code and liblzma come as one) and its
kind (code, read-only data, data, unwind and exception tables).
--members LIBRARY lists the archive members of one origin (libstdc++.a, ...) by size;
--symbols LIBRARY the input sections of one origin by name, largest first.
"""
import argparse
import collections
import os
import re
import sys

# An input section: " .name  0xADDR  0xSIZE file", or its name alone on a line
# when it is long and the rest on the next.
SECTION = re.compile(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
NAME_ONLY = re.compile(r"^ (\S+)$")
REST = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
OUTPUT = re.compile(r"^(\.\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)")
FILL = re.compile(r"^ \*fill\*\s+0x[0-9a-f]+\s+0x([0-9a-f]+)")
LOADED = ('.text', '.data', '.rdata', '.eh_frame', '.pdata', '.xdata', '.bss', '.idata', '.CRT',
          '.tls', '.rsrc', '.reloc')


def origin(path):
    """The library an input section comes from, and the archive member."""
    if path == 'dll stuff':
        return 'base relocations', ''  # made by the linker
    if path.startswith('LONG '):
        return 'imports', ''  # the import table's end, made by the linker script
    m = re.match(r"(.*?)\((.*)\)$", path)
    archive, member = (m.group(1), m.group(2)) if m else (path, '')
    base = os.path.basename(archive)
    if base.startswith('libvemtra_'):
        return 'ours: ' + base[len('libvemtra_'):-2], member
    if base == 'objects.a' or '.dir/' in archive and base.endswith('.obj'):
        if member.endswith(('.res', '.res.obj')):
            return 'resources', member
        return 'ours: app (main)', member
    if re.search(r'\.ltrans\d*\.ltrans\.o$', base):
        # The appliers are optimised at link time: our layers and liblzma's
        # decoder come out of it as one unit (-DVEMTRA_APPLIER_LTO=OFF parts them).
        return 'ours + liblzma (LTO)', ''
    if base == 'liblzma.a':
        return 'liblzma', member
    if base in ('libstdc++.a', 'libsupc++.a'):
        return 'libstdc++', member
    if base in ('libgcc.a', 'libgcc_eh.a'):
        return base[:-2], member
    if base in ('libpthread.a', 'libwinpthread.a'):
        return 'winpthreads', member
    if base in ('libmingw32.a', 'libmingwex.a', 'libmoldname.a', 'libmsvcrt.a') or base.startswith('crt'):
        if base == 'libmsvcrt.a' and member.startswith(('libmsvcrt', 'dwids', 'd')) and '.o' in member \
                and not member.startswith('lib32_') and not member.startswith('lib64_'):
            return 'imports', member
        return 'mingw CRT', member
    if base.startswith('lib') and base.endswith('.a'):
        return 'imports', member  # the system DLLs' import libraries
    return base, member


def kind(section, output):
    if output in ('.eh_frame', '.pdata', '.xdata') or section.startswith(('.gcc_except_table', '.eh_frame',
                                                                            '.xdata')):
        return 'unwind/eh'
    if output in ('.text',):
        return 'code'
    if output in ('.rdata',):
        return 'rodata'
    if output in ('.idata',):
        # The appliers' linker script (cmake/applier_sections.py) puts their writable data there too.
        return 'data' if section.startswith(('.data', '.CRT', '.tls')) else 'imports'
    if output in ('.rsrc',):
        return 'resources'
    if output == '.bss':
        return 'bss'
    return 'data'


def read(path):
    sections = []  # (output, name, size, file)
    outputs = {}
    fill = collections.Counter()
    in_map = False
    output = None
    pending = None
    with open(path, errors='replace') as f:
        for line in f:
            line = line.rstrip('\n')
            if not in_map:
                in_map = line.startswith('Linker script and memory map')
                continue
            m = OUTPUT.match(line)
            if m:
                output = m.group(1)
                outputs[output] = int(m.group(2), 16)
                pending = None
                continue
            if output not in LOADED:
                continue
            m = FILL.match(line)
            if m:
                fill[output] += int(m.group(1), 16)
                continue
            m = SECTION.match(line)
            if m and not m.group(1).startswith('*'):
                sections.append((output, m.group(1), int(m.group(3), 16), m.group(4)))
                pending = None
                continue
            m = NAME_ONLY.match(line)
            if m and not m.group(1).startswith('*'):
                pending = m.group(1)
                continue
            m = REST.match(line)
            if m and pending:
                sections.append((output, pending, int(m.group(2), 16), m.group(3)))
            pending = None
    return sections, outputs, fill


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('map')
    parser.add_argument('--members')
    parser.add_argument('--symbols')
    args = parser.parse_args()
    sections, outputs, fill = read(args.map)
    kinds = ['code', 'rodata', 'data', 'unwind/eh', 'imports', 'resources']
    table = collections.defaultdict(collections.Counter)
    members = collections.Counter()
    names = collections.Counter()
    for output, name, size, path in sections:
        who, member = origin(path)
        k = kind(name, output)
        if k == 'bss':
            continue
        table[who][k] += size
        if args.members and who == args.members:
            members[member] += size
        if args.symbols and who == args.symbols:
            names[(name, member)] += size
    if args.members:
        for member, size in members.most_common():
            print(f"{size:8d}  {member}")
        return
    if args.symbols:
        for (name, member), size in names.most_common():
            print(f"{size:8d}  {name}  ({member})")
        return
    print(f"{'origin':24s}" + ''.join(f"{k:>10s}" for k in kinds) + f"{'total':>10s}")
    total = collections.Counter()
    for who in sorted(table, key=lambda w: -sum(table[w].values())):
        row = table[who]
        total.update(row)
        print(f"{who:24s}" + ''.join(f"{row[k]:10d}" for k in kinds) + f"{sum(row.values()):10d}")
    print(f"{'all input sections':24s}" + ''.join(f"{total[k]:10d}" for k in kinds) +
          f"{sum(total.values()):10d}")
    loaded = {o: s for o, s in outputs.items() if o in LOADED and o != '.bss'}
    print('output sections (aligned):', ', '.join(f"{o} {s}" for o, s in loaded.items()),
          '; fill', sum(fill.values()))


if __name__ == '__main__':
    sys.exit(main())
