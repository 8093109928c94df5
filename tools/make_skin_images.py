#!/usr/bin/env python3
"""Draws the small images of the window's skin (x/o.cjs) and writes them as PNG files.

Usage: tools/make_skin_images.py [resources/x]

down-arrow.png: the drop-down list's arrow, a filled triangle in the skin's blue, its edges
smoothed by sampling each pixel 4 x 4 times.
"""
import os
import struct
import sys
import zlib

BLUE = (0x1F, 0x5D, 0x96)


def triangle(width, height):
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            inside = 0
            for sy in range(4):
                for sx in range(4):
                    px = x + (sx + 0.5) / 4
                    py = y + (sy + 0.5) / 4
                    # Apex at the bottom middle, base along the top.
                    half = (width / 2) * (1 - py / height)
                    if abs(px - width / 2) <= half:
                        inside += 1
            row += bytes((*BLUE, round(255 * inside / 16)))
        rows.append(bytes(row))
    return rows


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/x"
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "down-arrow.png"), "wb") as f:
        f.write(png(10, 6, triangle(10, 6)))


if __name__ == "__main__":
    main()
