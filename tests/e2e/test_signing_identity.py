"""A packed Windows executable that can be signed with the standard tools and shows its own
application's identity: signatures made and checked by osslsigncode, the identity read back
with Windows' own functions under Wine and with an independent PE reader (Debian's pefile)."""
import io
import os
import struct
import subprocess
import unittest
import uuid
import zipfile
import zlib

from carton_test import (WINDOWS, ScratchTestCase, host_path, make_zip, pack, program, run, sealed_env,
                         standin_runtime, user_env)

SYSTEM_PYTHON = "/usr/bin/python3"  # Debian's, which has python3-pefile


def png(width, height, rgba):
    """A plain RGBA PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def ico(images):
    """A Windows icon file holding the PNG images."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for width, height, image in images:
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return head + entries + data


@unittest.skipUnless(WINDOWS, "Authenticode and resources are the Windows executable's")
class SignedAndIdentified(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.name = "Signed" + uuid.uuid4().hex[:6]
        with open(self.path("runtime.zip"), "wb") as out:
            out.write(standin_runtime())
        self.jar = make_zip(self.path("app.jar"), [("META-INF/MANIFEST.MF", b"Main-Class: app.Main\nVersion: 7\n"),
                                                   ("app/Main.class", b"\xca\xfe\xba\xbe" * 64, zipfile.ZIP_STORED)])

    def pack_app(self, output, **options):
        """The application packed into the output with the options; the caller judges the outcome."""
        return pack(jar=self.jar, runtime=self.path("runtime.zip"), name=self.name, output=output, check=False,
                    **options)

    def start(self, exe):
        appdata = self.mkdir("appdata-" + uuid.uuid4().hex[:6])
        log = self.path("standin.log")
        if os.path.exists(log):
            os.remove(log)
        env = user_env(appdata)
        env["CARTON_STANDIN_LOG"] = host_path(log)
        result = run(exe, ["---", "x"], cwd=self.dir, env=env)
        result.ran = os.path.exists(log) and "create" in open(log).read()
        return result

    def sign(self, source, target):
        if not os.path.exists(self.path("cert.pem")):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.path("key.pem"),
                            "-out", self.path("cert.pem"), "-days", "3650", "-subj", "/CN=carton test signer"],
                           check=True, capture_output=True, env=sealed_env())
        subprocess.run(["osslsigncode", "sign", "-certs", self.path("cert.pem"), "-key", self.path("key.pem"),
                        "-in", source, "-out", target], check=True, capture_output=True, env=sealed_env())
        return target

    def verified(self, exe):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", self.path("cert.pem"), "-in", exe],
                              capture_output=True, env=sealed_env()).returncode == 0

    def test_signing_table(self):
        unsigned = self.path("app.exe")
        self.assertEqual(self.pack_app(unsigned).returncode, 0)
        signed = self.sign(unsigned, self.path("signed.exe"))
        resigned = self.sign(signed, self.path("resigned.exe"))
        flipped = self.path("flipped.exe")
        with open(signed, "rb") as source:
            data = bytearray(source.read())
        data[data.rindex(b"\xca\xfe\xba\xbe")] ^= 0x01  # a byte of the jar inside the payload
        with open(flipped, "wb") as out:
            out.write(data)
        cases = [("unsigned", unsigned, "no", None), ("signed once", signed, "yes", True),
                 ("signed twice", resigned, "yes", True), ("payload altered after signing", flipped, "yes", False)]
        digests = {True: "signature digest: matches the file\n", False: "signature digest: does not match the file\n"}
        for label, exe, signed_text, verifies in cases:
            with self.subTest(label):
                started = self.start(exe)
                self.assertEqual(started.returncode, 0, started.out + started.err)
                self.assertTrue(started.ran)
                inspect = run(program("carton-pack"), ["--inspect", host_path(exe)])
                self.assertEqual(inspect.returncode, 0, inspect.err)
                self.assertIn("name: %s\ntarget: windows\nmain class: app.Main\nversion: 7\n" % self.name, inspect.out)
                self.assertIn("signed: %s\n" % signed_text, inspect.out)
                if verifies is not None:
                    self.assertEqual(self.verified(exe), verifies)
                    self.assertIn(digests[verifies], inspect.out)

    def test_identity_read_back_by_windows_and_by_pefile(self):
        with open(self.path("app.ico"), "wb") as out:
            out.write(ico([(16, 16, png(16, 16, (200, 30, 30, 255))), (32, 32, png(32, 32, (30, 200, 30, 255))),
                           (256, 256, png(256, 256, (30, 30, 200, 255)))]))
        exe = self.path("identified.exe")
        result = self.pack_app(exe, icon=self.path("app.ico"), product_name="Café Suite", company="ACME Ltd",
                               description="The ACME editor", copyright="© 2026 ACME", file_version="2.5.0.17")
        self.assertEqual(result.returncode, 0, result.err)
        expected = {"CompanyName": "ACME Ltd", "FileDescription": "The ACME editor", "FileVersion": "2.5.0.17",
                    "InternalName": self.name, "LegalCopyright": "© 2026 ACME", "OriginalFilename": "identified.exe",
                    "ProductName": "Café Suite", "ProductVersion": "2.5.0.17"}

        windows = run(program("carton-read-identity"), [host_path(exe)])
        self.assertEqual(windows.returncode, 0, windows.out)
        lines = dict(line.split("=", 1) for line in windows.out.splitlines() if "=" in line and " " not in line[:3])
        for key, value in expected.items():
            self.assertEqual(lines.get(key), value, key)
        self.assertIn("fixed=2.5.0.17\n", windows.out)
        self.assertIn("icon groups=1 extracted=1\n", windows.out)

        script = ("import pefile,sys,json\n"
                  "pe=pefile.PE(sys.argv[1])\n"
                  "strings={}\n"
                  "for info in pe.FileInfo[0]:\n"
                  "    if info.Key==b'StringFileInfo':\n"
                  "        for table in info.StringTable:\n"
                  "            strings.update({k.decode():v.decode() for k,v in table.entries.items()})\n"
                  "groups=[e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries if e.id==14]\n"
                  "icons=[e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries if e.id==3]\n"
                  "manifests=[e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries if e.id==24]\n"
                  "leaf=manifests[0].directory.entries[0].directory.entries[0].data.struct\n"
                  "manifest=pe.get_data(leaf.OffsetToData, leaf.Size).decode()\n"
                  "print(json.dumps({'strings':strings,'checksum':pe.OPTIONAL_HEADER.CheckSum==pe.generate_checksum(),"
                  "'icons':len(icons[0].directory.entries),'groups':len(groups[0].directory.entries),"
                  "'manifest':manifest}))\n")
        independent = subprocess.run([SYSTEM_PYTHON, "-c", script, exe], capture_output=True, text=True,
                                     env=sealed_env())
        self.assertEqual(independent.returncode, 0, independent.stderr)
        import json
        facts = json.loads(independent.stdout)
        self.assertEqual(facts["strings"], expected)
        self.assertTrue(facts["checksum"])
        self.assertEqual((facts["icons"], facts["groups"]), (3, 1))
        # The manifest names the application, and keeps every setting of the launcher's.
        self.assertIn('name="Signed%s" version="2.5.0.17"' % self.name[6:], facts["manifest"])
        self.assertIn("<description>The ACME editor</description>", facts["manifest"])
        for setting in ('level="asInvoker"', "PerMonitorV2", "Microsoft.Windows.Common-Controls", "longPathAware",
                        "activeCodePage"):
            self.assertIn(setting, facts["manifest"])

        started = self.start(exe)
        self.assertEqual(started.returncode, 0, started.out + started.err)
        self.assertTrue(started.ran)
        inspect = run(program("carton-pack"), ["--inspect", host_path(exe)])
        self.assertIn("ProductName: Café Suite\n", inspect.out)
        self.assertIn("icon sizes: 16, 32, 256\n", inspect.out)
        self.assertIn("manifest identity: %s 2.5.0.17\n" % self.name, inspect.out)

    def test_defaults_name_the_application(self):
        exe = self.path("plain.exe")
        self.assertEqual(self.pack_app(exe).returncode, 0)
        windows = run(program("carton-read-identity"), [host_path(exe)])
        self.assertIn("FileDescription=%s\n" % self.name, windows.out)
        self.assertIn("ProductName=%s\n" % self.name, windows.out)
        self.assertIn("FileVersion=0.0.0.7\n", windows.out)
        self.assertNotIn("carton", windows.out.replace(self.name, ""))

    def sections(self, exe):
        script = ("import pefile,sys,json\npe=pefile.PE(sys.argv[1])\n"
                  "print(json.dumps([[s.Name.rstrip(b'\\0').decode(),s.VirtualAddress,s.Characteristics]"
                  " for s in pe.sections]+[pe.OPTIONAL_HEADER.SizeOfImage,pe.OPTIONAL_HEADER.Subsystem,"
                  "pe.OPTIONAL_HEADER.CheckSum==pe.generate_checksum()]))\n")
        import json
        out = subprocess.run([SYSTEM_PYTHON, "-c", script, exe], capture_output=True, text=True, env=sealed_env())
        self.assertEqual(out.returncode, 0, out.stderr)
        return json.loads(out.stdout)

    def test_repacking_ten_times_lays_out_the_image_as_one_pack(self):
        with open(self.path("app.ico"), "wb") as out:
            out.write(ico([(16, 16, png(16, 16, (200, 30, 30, 255))), (48, 48, png(48, 48, (30, 200, 30, 255)))]))
        cases = [("plain", {}), ("iconed", {"icon": self.path("app.ico")}), ("console build", {"console": True})]
        for label, extra in cases:
            with self.subTest(label):
                work = self.mkdir(label.replace(" ", "-"))
                first = os.path.join(work, "app.exe")
                self.assertEqual(self.pack_app(first, **extra).returncode, 0)
                layout = self.sections(first)
                self.assertTrue(layout[-1])  # the checksum is right
                current = self.sign(first, os.path.join(work, "signed.exe"))
                for i in range(10):
                    again = os.path.join(work, "again-%d" % i, "app.exe")
                    os.makedirs(os.path.dirname(again))
                    self.assertEqual(self.pack_app(again, launcher=current, **extra).returncode, 0)
                    self.assertEqual(self.sections(again), layout)
                    current = again
                self.assertEqual(layout[-2], 3 if "console" in extra else 2)
                started = self.start(current)
                self.assertEqual(started.returncode, 0, started.out + started.err)
                self.assertTrue(started.ran)
                # No writable resource section in what is packed.
                for name, _, characteristics in layout[:-3]:
                    if name == ".rsrc":
                        self.assertFalse(characteristics & 0x80000000)

    def test_refusals(self):
        with open(self.path("not.ico"), "wb") as out:
            out.write(png(16, 16, (0, 0, 0, 255)))
        cases = [({"icon": self.path("not.ico")}, "is not a Windows icon file"),
                 ({"file_version": "1.2.3"}, "four numbers"),
                 ({"file_version": "1.2.3.70000"}, "four numbers")]
        for options, message in cases:
            with self.subTest(options=options):
                result = self.pack_app(self.path("refused.exe"), **options)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.err)
                self.assertEqual(result.err.count("\n"), 1)
                self.assertFalse(os.path.exists(self.path("refused.exe")))


@unittest.skipIf(WINDOWS, "the native launcher has no resources")
class NativeLauncher(ScratchTestCase):
    def test_identity_options_are_refused(self):
        runtime = make_zip(self.path("runtime.zip"), [("jre/lib/server/libjvm.so", b"x")])
        jar = make_zip(self.path("app.jar"), [("META-INF/MANIFEST.MF", b"Main-Class: app.Main\nVersion: 1\n"),
                                              ("app/Main.class", b"\xca\xfe\xba\xbe")])
        result = pack(jar=jar, runtime=runtime, name="N", company="ACME", output=self.path("out"), check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("are for a Windows launcher", result.err)


if __name__ == "__main__":
    unittest.main()
