#!/usr/bin/env python3
"""The appliers' linker script: the linker's own default one with fewer sections.

    applier_sections.py LD OUTPUT

Every section of a program takes whole 512-byte blocks of its file, so a small
one costs a block and each one half a block on average. Reads LD's built-in
script (LD --verbose) and writes it to OUTPUT with these changes:
  - no .eh_frame (i686): the appliers have no exceptions and no unwinder, so the
    frame tables that the mingw start-up objects bring are never read (the
    start-up hands them to libgcc's DLL only where that DLL is loaded, and
    libgcc takes an empty table for none);
  - the writable data (.data, the start-up's tables .CRT and the thread-local
    template .tls) at the end of the import tables' section, which is writable
    too: the import directory still starts the section;
  - x86_64: the unwind information (.xdata, which the entries of .pdata name) at
    the start of the read-only data (the end of .rdata is where the start-up
    finds its relocation list).
Fails when the script does not have the shape expected, so that another linker's
script is never changed in part.
"""
import re
import subprocess
import sys


def fail(what):
    sys.exit("applier_sections.py: %s in the linker's script" % what)


def take(script, name):
    """The script without the output section NAME, and that section's contents."""
    m = re.search(r"\n  %s BLOCK\(__section_alignment__\) :\n  \{\n(.*?)\n  \}\n" % re.escape(name), script,
                  re.S)
    if not m:
        fail("no %s section" % name)
    return script[:m.start()] + "\n" + script[m.end():], m.group(1)


def put(script, name, contents, first=False):
    """The script with CONTENTS added to the output section NAME, first or last."""
    m = re.search(r"\n  %s BLOCK\(__section_alignment__\) :\n  \{\n(.*?)\n  \}\n" % re.escape(name), script,
                  re.S)
    if not m:
        fail("no %s section" % name)
    at = m.start(1) if first else m.end(1)
    return script[:at] + ("%s\n" % contents if first else "\n%s" % contents) + script[at:]


def main():
    ld, output = sys.argv[1:3]
    text = subprocess.run([ld, '--verbose'], check=True, capture_output=True, text=True).stdout
    parts = text.split('=' * 50 + '\n')
    if len(parts) != 3:
        sys.exit("applier_sections.py: %s --verbose printed no script" % ld)
    script = parts[1]
    script, _ = take(script, '.eh_frame')
    script = script.replace("\n  /DISCARD/ :\n  {\n", "\n  /DISCARD/ :\n  {\n    *(.eh_frame*)\n", 1)
    if "*(.eh_frame*)" not in script:
        fail("no /DISCARD/ statement")
    script, data = take(script, '.data')
    for name in ('.CRT', '.tls'):
        script, contents = take(script, name)
        data += "\n" + contents
        if name == '.CRT':
            # The script leaves the start-up's other tables (those of thread-local
            # constructors) out; they came after the rest in .CRT.
            data += "\n    KEEP (*(SORT(.CRT$*)))"
    script = put(script, '.idata', data)
    # The offsets of thread-local variables are counted from the start of their
    # section, which the template no longer starts: the start-up's own markers
    # (a pointer each) are all it may hold.
    script = script.replace("\n  .rsrc BLOCK", "\n  ASSERT(___tls_end__ - ___tls_start__ <= 16, \"thread-local variables "
                            "in an applier: .tls must start a section of its own\")\n  .rsrc BLOCK", 1)
    if "ASSERT(___tls_end__" not in script:
        fail("no .rsrc section")
    if re.search(r"\n  \.xdata BLOCK", script):
        script, xdata = take(script, '.xdata')
        script = put(script, '.rdata', xdata, first=True)
    with open(output, 'w') as f:
        f.write(script)


main()
