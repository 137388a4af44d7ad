"""carton-pack: what it writes behind the launcher, and what it refuses."""
import io
import os
import struct
import zipfile

from carton_test import ScratchTestCase, make_zip, program, run

MANIFEST = "Manifest-Version: 1.0\r\nMain-Class: com.example.Main\r\nVersion: 5\r\n\r\n"


def read_payload(path):
    """Splits a packed launcher into its payload fields, reading from the end."""
    with open(path, "rb") as packed:
        data = packed.read()
    runtime_size, jar_size = struct.unpack("<QQ", data[-16:])
    end = len(data) - 16
    jar = data[end - jar_size:end]
    runtime = data[end - jar_size - runtime_size:end - jar_size]
    head = end - jar_size - runtime_size
    class_len, name_len, version = struct.unpack("<iii", data[head - 12:head])
    name = data[head - 12 - name_len:head - 12]
    main_class = data[head - 12 - name_len - class_len:head - 12 - name_len]
    return {"name": name, "main_class": main_class, "version": version, "jar": jar,
            "runtime": runtime, "launcher": data[:head - 12 - name_len - class_len]}


class Packer(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.runtime = make_zip(self.path("runtime.zip"), [
            ("jre/", b""), ("jre/lib/server/libjvm.so", b"\x7fELF"), ("jre/release", b"x")])

    def jar(self, manifest=MANIFEST, extra=(), name="app.jar"):
        entries = [("META-INF/", b"")]
        if manifest is not None:
            entries.append(("META-INF/MANIFEST.MF", manifest.encode()))
        entries += [("com/example/Main.class", b"\xca\xfe\xba\xbe"), ("data/big.txt", b"x" * 5000)]
        entries += list(extra)
        return make_zip(self.path(name), entries)

    def pack(self, *extra, jar=None, name="Demo"):
        args = ["--launcher", program("carton-launcher"), "--jar", jar or self.jar(),
                "--runtime", self.runtime, "--name", name, "--output", self.path("out")]
        return run(program("carton-pack"), args + list(extra))

    def test_round_trip_of_every_field(self):
        result = self.pack()
        self.assertEqual(result.returncode, 0, result.err)
        fields = read_payload(self.path("out"))
        with open(program("carton-launcher"), "rb") as launcher:
            self.assertEqual(fields["launcher"], launcher.read())
        self.assertEqual(fields["name"], b"Demo")
        self.assertEqual(fields["main_class"], b"com/example/Main")
        self.assertEqual(fields["version"], 5)
        with open(self.path("app.jar"), "rb") as jar, open(self.runtime, "rb") as runtime:
            self.assertEqual(fields["jar"], jar.read())
            self.assertEqual(fields["runtime"], runtime.read())
        self.assertTrue(os.access(self.path("out"), os.X_OK))
        inspect = run(program("carton-pack"), ["--inspect", self.path("out")])
        self.assertTrue(inspect.out.startswith(
            "name: Demo\nmain class: com/example/Main\nversion: 5\njar bytes: %d\nruntime bytes: %d\n"
            % (len(fields["jar"]), len(fields["runtime"]))), inspect.out)
        self.assertIn("working directory: install (the install directory)\n", inspect.out)

    def test_main_class_option_takes_dotted_or_slashed_form(self):
        for given in ("com.example.Main", "com/example/Main"):
            with self.subTest(given):
                self.assertEqual(self.pack("--main-class", given).returncode, 0)
                self.assertEqual(read_payload(self.path("out"))["main_class"], b"com/example/Main")

    def test_version_option_must_agree_with_the_manifest(self):
        self.assertEqual(self.pack("--version", "5").returncode, 0)
        result = self.pack("--version", "6")
        self.assertEqual(result.returncode, 1)
        self.assertIn("differs", result.err)
        self.assertFalse(os.path.exists(self.path("out.carton-pack-tmp")))

    def test_jar_without_version_line_gains_one(self):
        manifest = "Manifest-Version: 1.0\r\nMain-Class: com.example.Main\r\n\r\nName: data/big.txt\r\nX: y\r\n\r\n"
        jar = self.jar(manifest=manifest)
        result = self.pack("--version", "12", jar=jar)
        self.assertEqual(result.returncode, 0, result.err)
        fields = read_payload(self.path("out"))
        self.assertEqual(fields["version"], 12)
        packed = zipfile.ZipFile(io.BytesIO(fields["jar"]))
        original = zipfile.ZipFile(jar)
        self.assertEqual(packed.read("META-INF/MANIFEST.MF").decode(),
                         "Manifest-Version: 1.0\r\nMain-Class: com.example.Main\r\nVersion: 12\r\n"
                         "\r\nName: data/big.txt\r\nX: y\r\n\r\n")
        # The manifest first, where the launcher's version probe finds it at once.
        self.assertEqual(packed.namelist(),
                         ["META-INF/MANIFEST.MF"] + [n for n in original.namelist() if n != "META-INF/MANIFEST.MF"])
        for info in original.infolist():
            if info.filename != "META-INF/MANIFEST.MF":
                copy = packed.getinfo(info.filename)
                self.assertEqual(packed.read(copy), original.read(info))
                self.assertEqual((copy.compress_type, copy.date_time, copy.CRC),
                                 (info.compress_type, info.date_time, info.CRC))
        self.assertEqual(packed.testzip(), None)

    def test_jar_without_manifest_gets_one(self):
        result = self.pack("--version", "3", "--main-class", "com.example.Main", jar=self.jar(manifest=None))
        self.assertEqual(result.returncode, 0, result.err)
        packed = zipfile.ZipFile(io.BytesIO(read_payload(self.path("out"))["jar"]))
        self.assertIn("Version: 3", packed.read("META-INF/MANIFEST.MF").decode())

    def test_refusals(self):
        no_version = "Manifest-Version: 1.0\nMain-Class: com.example.Main\n\n"
        signed = self.jar(manifest=no_version, extra=[("META-INF/SIGNER.SF", b"sig")], name="signed.jar")
        cases = [
            ("missing jar", ["--jar", self.path("nope.jar")], "no such file"),
            ("not a zip", ["--jar", self.runtime + "x"], "no such file"),
            ("empty name", ["--name", ""], "empty"),
            ("slash in name", ["--name", "a/b"], "character"),
            ("star in name", ["--name", "a*b"], "character"),
            ("control character", ["--name", "a\tb"], "character"),
            ("device name", ["--name", "CON"], "reserved"),
            ("device name with extension", ["--name", "nul.txt"], "reserved"),
            ("trailing dot", ["--name", "App."], "dot"),
            ("class not in jar", ["--main-class", "com.example.Missing"], "holds no class"),
            ("signed jar needing a version", ["--jar", signed, "--version", "2"], "signed"),
            ("bad version", ["--version", "abc"], "whole number"),
            ("negative version", ["--version", "-1"], "whole number"),
        ]
        for label, args, message in cases:
            with self.subTest(label):
                base = {"--jar": self.jar(), "--name": "Demo"}
                argv = ["--launcher", program("carton-launcher"), "--runtime", self.runtime,
                        "--output", self.path("out")]
                for key, value in base.items():
                    if key not in args:
                        argv += [key, value]
                result = run(program("carton-pack"), argv + args)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.err)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_a_jar_without_a_version_gets_one_from_the_packing_time(self):
        import time
        no_version = "Manifest-Version: 1.0\nMain-Class: com.example.Main\n\n"
        before = int(time.time()) - 1577836800
        first = self.pack(jar=self.jar(manifest=no_version, name="nv.jar"))
        self.assertEqual(first.returncode, 0, first.err)
        version = read_payload(self.path("out"))["version"]
        self.assertGreaterEqual(version, before)
        self.assertIn("version %d (from the packing time" % version, first.out)
        packed = zipfile.ZipFile(io.BytesIO(read_payload(self.path("out"))["jar"]))
        self.assertIn("Version: %d" % version, packed.read("META-INF/MANIFEST.MF").decode())
        time.sleep(1.1)
        self.assertEqual(self.pack(jar=self.jar(manifest=no_version, name="nv.jar")).returncode, 0)
        self.assertGreater(read_payload(self.path("out"))["version"], version)  # a later pack refreshes

    def test_runtime_must_lie_below_jre_and_hold_the_jvm(self):
        cases = {
            "entry outside jre": [("jre/lib/server/libjvm.so", b"x"), ("other/file", b"x")],
            "escaping entry": [("jre/lib/server/libjvm.so", b"x"), ("jre/../evil", b"x")],
            "no jvm library": [("jre/release", b"x")],
        }
        for label, entries in cases.items():
            with self.subTest(label):
                self.runtime = make_zip(self.path("bad-runtime.zip"), entries)
                result = self.pack()
                self.assertEqual(result.returncode, 1)
                self.assertIn("runtime", result.err)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_inspect_refuses_a_launcher_without_payload(self):
        result = run(program("carton-pack"), ["--inspect", program("carton-launcher")])
        self.assertEqual(result.returncode, 1)
        self.assertIn("holds no valid application", result.err)
