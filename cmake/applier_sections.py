#!/usr/bin/env python3
"""The appliers' linker script: the linker's own default one with fewer sections.

    applier_sections.py LD OUTPUT

Reads LD's built-in script (LD --verbose) and writes it to OUTPUT with two changes:
  - no .eh_frame: the appliers have no exceptions and no unwinder, so the frame
    tables that the mingw startup objects bring are never read (their start-up
    hands them to libgcc's DLL only when that DLL is loaded, and libgcc takes an
    empty table for none);
  - the start-up's tables (.CRT) and the thread-local template (.tls) go into .data
    instead of a section each: every section of a program takes at least one
    512-byte block of the file.
Fails when the script does not have the shape expected, so that another linker's
script is never changed in part.
"""
import re
import subprocess
import sys


def block(script, name):
    """The output section NAME's statement and its contents."""
    m = re.search(r"\n  %s BLOCK\(__section_alignment__\) :\n  \{\n(.*?)\n  \}\n" % re.escape(name), script,
                  re.S)
    if not m:
        sys.exit("applier_sections.py: no %s section in the linker's script" % name)
    return m


def main():
    ld, output = sys.argv[1:3]
    text = subprocess.run([ld, '--verbose'], check=True, capture_output=True, text=True).stdout
    parts = text.split('=' * 50 + '\n')
    if len(parts) != 3:
        sys.exit("applier_sections.py: %s --verbose printed no script" % ld)
    script = parts[1]
    eh = block(script, '.eh_frame')
    script = script[:eh.start()] + "\n  /DISCARD/ :\n  {\n    *(.eh_frame*)\n  }\n" + script[eh.end():]
    moved = []
    for name in ('.CRT', '.tls'):
        m = block(script, name)
        moved.append(m.group(1))
        if name == '.CRT':
            # The linker's script leaves the start-up's other tables (those of
            # thread-local constructors) out; they came after the rest in .CRT.
            moved.append("    KEEP (*(SORT(.CRT$*)))")
        script = script[:m.start()] + "\n" + script[m.end():]
    end = "\n    __data_end__ = . ;\n"
    if script.count(end) != 1:
        sys.exit("applier_sections.py: no end of .data in the linker's script")
    script = script.replace(end, "\n" + "\n".join(moved) + end)
    with open(output, 'w') as f:
        f.write(script)


main()
