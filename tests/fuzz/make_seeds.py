#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: small zips made here (sound ones and the broken kinds the
extractor's tests know) and payloads as the packer appends them.
usage: make_seeds.py OUTPUT_DIR   (writes OUTPUT_DIR/extractor and OUTPUT_DIR/payload)"""
import io
import os
import struct
import sys
import zipfile


def archive(entries, compression=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as out:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2021, 6, 15, 13, 45, 30))
            info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else compression
            out.writestr(info, data)
    return buffer.getvalue()


def main():
    out = sys.argv[1]
    zips = {
        "empty": archive([]),
        "files": archive([("a.txt", b"a" * 300), ("dir/", b""), ("dir/b.txt", b"hello " * 40)]),
        "stored": archive([("s.bin", bytes(range(256)))], zipfile.ZIP_STORED),
        "manifest": archive([("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\nVersion: 3\r\n\r\n")]),
        "nested": archive([("a/b/c/", b""), ("a/b/c/d.txt", b"d"), ("x", b"")]),
        "unsafe": archive([("../up.txt", b"u"), ("/abs.txt", b"a"), ("C:/drive.txt", b"c"), ("ok.txt", b"o")]),
        "duplicates": archive([("same.txt", b"1"), ("same.txt", b"2")]),
    }
    files = zips["files"]
    zips["cut"] = files[:-5]
    zips["stub"] = b"stub" + files
    flagged = bytearray(zips["stored"])
    flagged[6] |= 1
    central = flagged.rindex(b"PK\x01\x02")
    flagged[central + 8] |= 1
    zips["encrypted"] = bytes(flagged)
    os.makedirs(os.path.join(out, "extractor"), exist_ok=True)
    for name, data in zips.items():
        with open(os.path.join(out, "extractor", name + ".zip"), "wb") as seed:
            seed.write(data)

    def payload(name, main_class, version, runtime, jar):
        return (main_class + name + struct.pack("<iii", len(main_class), len(name), version)
                + runtime + jar + struct.pack("<QQ", len(runtime), len(jar)))

    payloads = {
        "sound": b"MZ-launcher" + payload(b"App", b"app/Main", 7, zips["files"], zips["manifest"]),
        "empty-archives": payload(b"A", b"M", 1, b"", b""),
        "nothing": b"\0" * 32,
        "negative": payload(b"App", b"M", 1, b"", b"")[:7] + b"\xff\xff\xff\xff" + payload(b"App", b"M", 1, b"", b"")[11:],
    }
    os.makedirs(os.path.join(out, "payload"), exist_ok=True)
    for name, data in payloads.items():
        with open(os.path.join(out, "payload", name), "wb") as seed:
            seed.write(data)


if __name__ == "__main__":
    main()
