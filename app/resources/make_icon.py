#!/usr/bin/env python3
"""Draws the applier's icon: one 32 x 32 image of 16 colours, written as an
.ico file (one BITMAPINFOHEADER image with its palette, colour and mask).

    make_icon.py OUTPUT.ico

The picture: a grey program window with a blue title bar and lines of text, and across it a
diagonal orange strip of plaster with white stitch dots, the patch."""
import struct
import sys

SIZE = 32
# The 16-colour palette as (blue, green, red, 0), in the order the picture uses.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]  # (red, green, blue)
BLACK, NAVY, SILVER, GREY, BLUE, WHITE, ORANGE = 0, 4, 7, 8, 12, 15, 3
PALETTE[3] = (240, 140, 30)  # the plaster's orange in place of olive


def pixel(x, y):
    """The colour index at (x, y), y from the top; None is transparent."""
    if 3 <= x <= 28 and 5 <= y <= 26:
        on_strip = abs((x - 16) + (y - 16)) <= 4
        if on_strip and 2 <= x <= 29:
            border = abs((x - 16) + (y - 16)) == 4
            stitch = (x - y) % 4 == 0 and abs((x - 16) + (y - 16)) <= 1
            return BLACK if border else WHITE if stitch else ORANGE
        if x in (3, 28) or y in (5, 26):
            return BLACK
        if y <= 9:
            return NAVY if y == 9 else BLUE
        text_line = y in (12, 15, 18, 21, 24) and 6 <= x <= 25
        return GREY if text_line else SILVER
    on_strip = abs((x - 16) + (y - 16)) <= 4 and 1 <= x <= 30 and 2 <= y <= 29
    if on_strip:
        return BLACK if abs((x - 16) + (y - 16)) == 4 else ORANGE
    return None


def icon():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    colour = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bottom-up
        for x in range(0, SIZE, 2):
            hi, lo = (c or 0 for c in row[x:x + 2])
            colour.append(hi << 4 | lo)
        bits = 0
        for x, c in enumerate(row):
            if c is None:
                bits |= 1 << (SIZE - 1 - x)
        mask += bits.to_bytes(4, "big")
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0, len(colour) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(colour) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 22)
    return directory + image


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(icon())
