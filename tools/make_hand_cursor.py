#!/usr/bin/env python3
"""Draws the hand pointer of the window's buttons and writes it as a Windows cursor file.

Usage: tools/make_hand_cursor.py [resources/HAND-M.CUR]

The hand is a union of rectangles (finger, knuckles, palm, thumb); every transparent pixel that
touches it becomes the black outline. The file holds one 32 x 32 image with 32-bit colour and
alpha, its AND mask and the hot spot at the tip of the pointing finger.
"""
import struct
import sys

SIZE = 32
HOT_SPOT = (10, 0)

# (x0, y0, x1, y1), inclusive.
SHAPE = [
    (10, 1, 11, 13),   # pointing finger
    (13, 8, 14, 13),   # middle finger, folded
    (16, 9, 17, 13),   # ring finger
    (19, 10, 20, 13),  # little finger
    (10, 13, 20, 21),  # palm
    (11, 22, 19, 25),  # wrist
    (6, 14, 9, 16),    # thumb
    (7, 17, 9, 18),
    (8, 19, 9, 20),
]


def draw():
    fill = [[False] * SIZE for _ in range(SIZE)]
    for x0, y0, x1, y1 in SHAPE:
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                fill[y][x] = True
    pixels = [[None] * SIZE for _ in range(SIZE)]  # None transparent, else (r, g, b)
    for y in range(SIZE):
        for x in range(SIZE):
            if fill[y][x]:
                pixels[y][x] = (255, 255, 255)
                continue
            near = any(
                0 <= x + dx < SIZE and 0 <= y + dy < SIZE and fill[y + dy][x + dx]
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))
            )
            if near:
                pixels[y][x] = (0, 0, 0)
    return pixels


def cursor_bytes(pixels):
    colour = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):  # bottom-up rows
        bits = 0
        for x in range(SIZE):
            p = pixels[y][x]
            if p is None:
                colour += bytes((0, 0, 0, 0))
                bits |= 1 << (SIZE - 1 - x)
            else:
                r, g, b = p
                colour += bytes((b, g, r, 255))
        mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + mask
    directory = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, HOT_SPOT[0], HOT_SPOT[1], len(image), 6 + 16)
    return directory + entry + image


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/HAND-M.CUR"
    pixels = draw()
    with open(out, "wb") as f:
        f.write(cursor_bytes(pixels))
    for row in pixels:
        print("".join(" " if p is None else ("#" if p == (0, 0, 0) else ".") for p in row).rstrip())


if __name__ == "__main__":
    main()
