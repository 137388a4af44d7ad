#!/usr/bin/env python3
"""Draws carton's icon (a closed cardboard box) at 16, 24, 32, 48 and 256 pixels, each a PNG
image inside one .ico, so that Explorer, the taskbar and the title bar find their size drawn
rather than scaled down."""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)


def pixel(x, y, size):
    # Box body with a darker lid band and a tape strip, on a transparent background; drawn on a
    # 256-unit grid and sampled at the image's size.
    u, v = (x + 0.5) * 256 / size, (y + 0.5) * 256 / size
    if 40 <= u < 216 and 64 <= v < 220:
        if 120 <= u < 136:
            return (222, 200, 150, 255)
        if v < 104:
            return (166, 112, 58, 255)
        return (196, 140, 80, 255)
    return (0, 0, 0, 0)


def png(size):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y, size)) for x in range(size)) for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(images):
    # Width and height 0 mean 256 in an icon directory entry.
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return head + entries + data


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(ico([(size, png(size)) for size in SIZES]))
