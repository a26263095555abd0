#!/usr/bin/env python3
"""Writes the table of simple uppercase mappings of the UTF-16 units
(core/unicode_text.h, UpperUnit) from the Unicode Character Database's
UnicodeData.txt, as Debian's unicode-data package installs it.

    make_upper_table.py UNICODEDATA SHA256 OUTPUT.cpp

The file must have the SHA-256 given (the version the table is pinned to):
both builders fold names alike only when they fold by the same data.
"""
import hashlib
import sys


def mappings(text):
    """(unit, upper unit) for every code point below U+10000 whose simple
    uppercase mapping is another code point below U+10000."""
    pairs = []
    for line in text.splitlines():
        fields = line.split(";")
        if len(fields) < 15 or not fields[12]:
            continue
        code, upper = int(fields[0], 16), int(fields[12], 16)
        if code < 0x10000 and upper < 0x10000 and upper != code:
            pairs.append((code, upper))
    return sorted(pairs)


def ranges(pairs):
    """Runs of units a step of 1 or 2 apart that move by the same amount
    (modulo 2^16): [first, last, step, delta]."""
    runs = []
    for code, upper in pairs:
        delta = (upper - code) & 0xFFFF
        if runs:
            run = runs[-1]
            step = code - run[1]
            if run[3] == delta and (step == run[2] or (run[0] == run[1] and step in (1, 2))):
                run[1], run[2] = code, step
                continue
        runs.append([code, code, 1, delta])
    return runs


def main():
    source, pinned, output = sys.argv[1:4]
    data = open(source, "rb").read()
    digest = hashlib.sha256(data).hexdigest()
    if digest != pinned:
        sys.exit(f"{source}: SHA-256 {digest}, not the pinned {pinned} (another version of the Unicode data)")
    runs = ranges(mappings(data.decode("utf-8")))
    for first, last, step, delta in runs:
        assert (last - first) < 0x8000
    lines = [
        "// Written by core/make_upper_table.py from UnicodeData.txt; not to be edited.",
        '#include "core/unicode_text.h"',
        "",
        "namespace vemtra {",
        "namespace {",
        "// Runs of units, three numbers each: the first unit; the distance to the",
        "// last, doubled, plus 1 where every other unit of the run moves; what each",
        "// moves by, modulo 2^16.",
        "constexpr uint16_t UpperRuns[][3] = {",
    ]
    lines += [f"    {{0x{a:04X}, 0x{((b - a) << 1) | (s == 2):04X}, 0x{d:04X}}}," for a, b, s, d in runs]
    lines += [
        "};",
        "}  // namespace",
        "",
        "char16_t UpperUnit(char16_t unit) {",
        "  constexpr size_t Count = sizeof UpperRuns / sizeof UpperRuns[0];",
        "  size_t low = 0, high = Count;",
        "  while (low < high) {  // the last run that starts at or before the unit, at low - 1",
        "    const size_t mid = (low + high) / 2;",
        "    if (UpperRuns[mid][0] <= unit) low = mid + 1; else high = mid;",
        "  }",
        "  if (low == 0) return unit;",
        "  const uint16_t* run = UpperRuns[low - 1];",
        "  const unsigned offset = unit - run[0], step = (run[1] & 1) + 1;",
        "  if (offset > run[1] >> 1 || offset % step != 0) return unit;",
        "  return static_cast<char16_t>(unit + run[2]);",
        "}",
        "",
        "}  // namespace vemtra",
        "",
    ]
    open(output, "w").write("\n".join(lines))


main()
