#!/usr/bin/env python3
"""Draws carton's icon (a closed cardboard box) as one 256x256 PNG image inside an .ico."""
import struct
import sys
import zlib

SIZE = 256


def pixel(x, y):
    # Box body with a darker lid band and a tape strip, on a transparent background.
    if 40 <= x < 216 and 64 <= y < 220:
        if 120 <= x < 136:
            return (222, 200, 150, 255)
        if y < 104:
            return (166, 112, 58, 255)
        return (196, 140, 80, 255)
    return (0, 0, 0, 0)


def png():
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(image):
    # Width and height 0 mean 256 in an icon directory entry.
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(image), 22) + image


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(ico(png()))
