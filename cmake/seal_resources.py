#!/usr/bin/env python3
"""Makes a Windows executable's resource section read-only (the linker leaves it writable):
nothing in it is ever written at run time. Usage: seal_resources.py FILE.exe"""
import struct
import sys

WRITABLE = 0x80000000

with open(sys.argv[1], "r+b") as exe:
    data = bytearray(exe.read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, _, _, _, optional_size = struct.unpack_from("<HIIIH", data, pe + 6)
    table = pe + 24 + optional_size
    for i in range(sections):
        header = table + 40 * i
        if data[header:header + 8].rstrip(b"\0") == b".rsrc":
            flags = struct.unpack_from("<I", data, header + 36)[0]
            struct.pack_into("<I", data, header + 36, flags & ~WRITABLE)
    exe.seek(0)
    exe.write(data)
