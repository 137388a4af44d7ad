"""carton-pack: what it writes behind the launcher, and what it refuses."""
import io
import json
import os
import re
import struct
import zipfile

import unittest

from carton_test import WINDOWS, ScratchTestCase, make_zip, pack, program, run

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

    def pack_app(self, jar=None, **options):
        """The application packed into out with the options; the caller judges the outcome."""
        base = {"jar": jar or self.jar(), "runtime": self.runtime, "name": "Demo", "output": self.path("out")}
        return pack(check=False, **dict(base, **options))

    def test_round_trip_of_every_field(self):
        result = self.pack_app()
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
            "name: Demo\ntarget: native\nmain class: com.example.Main\nversion: 5\njar bytes: %d\nruntime bytes: %d\n"
            % (len(fields["jar"]), len(fields["runtime"]))), inspect.out)
        self.assertIn("working directory: install (the install directory)\n", inspect.out)

    def test_main_class_option_takes_dotted_or_slashed_form(self):
        for given in ("com.example.Main", "com/example/Main"):
            with self.subTest(given):
                self.assertEqual(self.pack_app(main_class=given).returncode, 0)
                self.assertEqual(read_payload(self.path("out"))["main_class"], b"com/example/Main")

    def test_version_option_over_the_manifests_number(self):
        self.assertEqual(self.pack_app(version="5").returncode, 0)
        result = self.pack_app(version="6")  # the packed copy says what the executable says
        self.assertEqual(result.returncode, 0, result.err)
        self.assertIn("version 6 (from --version, written over the manifest's 5)", result.out)
        packed = read_payload(self.path("out"))
        self.assertEqual(packed["version"], 6)
        manifest = zipfile.ZipFile(io.BytesIO(packed["jar"])).read("META-INF/MANIFEST.MF").decode()
        self.assertIn("Version: 6", manifest)
        self.assertNotIn("Version: 5", manifest)
        signed = self.jar(extra=[("META-INF/SIGNER.SF", b"sig")], name="signed.jar")
        refused = self.pack_app(jar=signed, version="6")
        self.assertEqual(refused.returncode, 1)
        self.assertIn('is signed', refused.err)
        self.assertIn('put "Version: 6"', refused.err)

    def test_jar_without_version_line_gains_one(self):
        manifest = "Manifest-Version: 1.0\r\nMain-Class: com.example.Main\r\n\r\nName: data/big.txt\r\nX: y\r\n\r\n"
        jar = self.jar(manifest=manifest)
        result = self.pack_app(jar=jar, version="12")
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
        result = self.pack_app(jar=self.jar(manifest=None), version="3", main_class="com.example.Main")
        self.assertEqual(result.returncode, 0, result.err)
        packed = zipfile.ZipFile(io.BytesIO(read_payload(self.path("out"))["jar"]))
        self.assertIn("Version: 3", packed.read("META-INF/MANIFEST.MF").decode())

    def test_refusals(self):
        no_version = "Manifest-Version: 1.0\nMain-Class: com.example.Main\n\n"
        signed = self.jar(manifest=no_version, extra=[("META-INF/SIGNER.SF", b"sig")], name="signed.jar")
        cases = [
            ("missing jar", {"jar": self.path("nope.jar")}, "no such file"),
            ("not a zip", {"jar": self.runtime + "x"}, "no such file"),
            ("empty name", {"name": ""}, "empty"),
            ("slash in name", {"name": "a/b"}, "character"),
            ("star in name", {"name": "a*b"}, "character"),
            ("control character", {"name": "a\tb"}, "character"),
            ("device name", {"name": "CON"}, "reserved"),
            ("device name with extension", {"name": "nul.txt"}, "reserved"),
            ("trailing dot", {"name": "App."}, "dot"),
            ("class not in jar", {"main_class": "com.example.Missing"},
             "no packed jar holds the class com.example.Missing (looked in app.jar)"),
            ("signed jar needing a version", {"jar": signed, "version": "2"}, "signed"),
            ("bad version", {"version": "abc"}, "whole number"),
            ("negative version", {"version": "-1"}, "whole number"),
        ]
        for label, options, message in cases:
            with self.subTest(label):
                result = self.pack_app(**options)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.err)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_a_jar_without_a_version_gets_one_from_the_packing_time(self):
        import time
        no_version = "Manifest-Version: 1.0\nMain-Class: com.example.Main\n\n"
        before = int(time.time()) - 1577836800
        first = self.pack_app(jar=self.jar(manifest=no_version, name="nv.jar"))
        self.assertEqual(first.returncode, 0, first.err)
        version = read_payload(self.path("out"))["version"]
        self.assertGreaterEqual(version, before)
        self.assertIn("version %d (from the packing time" % version, first.out)
        packed = zipfile.ZipFile(io.BytesIO(read_payload(self.path("out"))["jar"]))
        self.assertIn("Version: %d" % version, packed.read("META-INF/MANIFEST.MF").decode())
        time.sleep(1.1)
        self.assertEqual(self.pack_app(jar=self.jar(manifest=no_version, name="nv.jar")).returncode, 0)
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
                result = self.pack_app()
                self.assertEqual(result.returncode, 1)
                self.assertIn("runtime", result.err)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_nothing_smuggled_and_nothing_that_hangs(self):
        """Inputs that would smuggle settings, hang the packer or vanish unseen: one sentence each."""
        settings = make_zip(self.path("settings-runtime.zip"), [
            ("jre/lib/server/libjvm.so", b"\x7fELF"), ("jre/carton-settings", b"uninstaller=yes\n")])
        options = make_zip(self.path("options-runtime.zip"), [
            ("jre/lib/server/libjvm.so", b"\x7fELF"), ("jre/Carton-Java-Options", b"-Xmx1m\n")])
        files = self.path("files")
        os.makedirs(os.path.join(files, "inner"))
        cases = [
            ("the packer's settings in a runtime", {"runtime": settings}, "jre/carton-settings, a name carton-pack keeps"),
            ("the packer's options in any case", {"runtime": options}, "a name carton-pack keeps"),
            ("a folder given as a jar", {"add_jar": files}, "is a folder, and --add-jar takes a file"),
            ("a folder given as a file", {"add_file": files}, "is a folder, and --add-file takes a file"),
        ]
        for option in ("--name", "--main-class", "--version", "--java-option", "--company", "--product-name",
                       "--description", "--copyright", "--start-menu-folder", "--file-association"):
            for text in ("a\nuninstaller=yes", "a\rb", "a\x1bb"):
                cases.append(("%s %r" % (option, text), {option[2:].replace("-", "_"): text},
                              "%s cannot hold a line break" % option))
        if not WINDOWS:
            os.mkfifo(os.path.join(files, "inner", "pipe"))
            cases.append(("a named pipe in a folder to add", {"add_dir": files}, "is a named pipe, socket or device"))
            linked = self.path("linked")
            os.makedirs(linked)
            os.symlink("/etc/hostname", os.path.join(linked, "outside"))
            cases.append(("a link out of a folder to add", {"add_dir": linked}, "names something that is not a file "
                                                                                "inside that folder"))
        for label, given, message in cases:
            with self.subTest(label):
                result = self.pack_app(**given)
                self.assertEqual(result.returncode, 1, result.out)
                self.assertIn(message, result.err)
                self.assertEqual(len(result.err.strip().splitlines()), 1, result.err)
                self.assertFalse(os.path.exists(self.path("out")))
        # An argument file that is a pipe (nobody writes to it) or a folder is never read.
        os.mkfifo(self.path("pipe"))
        for label, name in (("a named pipe", "pipe"), ("a folder", "files")):
            with self.subTest("an argument file that is " + label):
                result = run(program("carton-pack"), ["@" + self.path(name)], timeout=60)
                self.assertEqual(result.returncode, 2, result.err)
                self.assertTrue(result.err.startswith("carton-pack: the argument file %s is not a regular file, "
                                                      "and carton-pack reads arguments only from one\n"
                                                      % self.path(name)), result.err)

    @unittest.skipIf(WINDOWS, "links and file modes of the packing machine")
    def test_a_link_inside_the_folder_is_packed_as_its_file_and_modes_are_tightened(self):
        files = self.path("files")
        os.makedirs(files)
        with open(os.path.join(files, "tool.sh"), "w") as tool:
            tool.write("#!/bin/sh\n")
        os.chmod(os.path.join(files, "tool.sh"), 0o6777)
        os.symlink("tool.sh", os.path.join(files, "tool-link"))
        result = self.pack_app(add_dir=files)
        self.assertEqual(result.returncode, 0, result.err)
        self.assertIn("tool.sh (mode 6777) is packed without write permission for others and set-ID bits", result.out)
        with zipfile.ZipFile(io.BytesIO(read_payload(self.path("out"))["runtime"])) as runtime:
            for name in ("jre/app/files/tool.sh", "jre/app/files/tool-link"):
                info = runtime.getinfo(name)
                self.assertEqual(runtime.read(info), b"#!/bin/sh\n")
                self.assertEqual((info.external_attr >> 16) & 0o7777, 0o755, name)

    @unittest.skipIf(WINDOWS, "links of the packing machine")
    def test_links_planted_at_the_old_scratch_names_are_never_written_through(self):
        victim = self.path("victim.txt")
        with open(victim, "w") as file:
            file.write("the user's own file")
        out = self.path("out")
        for suffix in (".carton-pack-tmp", ".carton-pack-check", ".carton-pack-jar", ".carton-pack-runtime"):
            os.symlink(victim, out + suffix)
        for version in ("7", "8"):  # once with a manifest to rewrite: every scratch file is made
            result = self.pack_app(jar=self.jar(manifest="Main-Class: com.example.Main\n"), version=version,
                                   java_option="-Dx=1")
            self.assertEqual(result.returncode, 0, result.err)
        with open(victim) as file:
            self.assertEqual(file.read(), "the user's own file")
        self.assertEqual(read_payload(out)["version"], 8)
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith("out")),
                         ["out", "out.carton-pack-check", "out.carton-pack-jar", "out.carton-pack-runtime",
                          "out.carton-pack-tmp"])

    def test_command_line_as_the_jdks_tools_have_it(self):
        options = self.path("options.txt")
        with open(options, "w") as file:
            file.write("# what every pack of this application takes\n--name 'Demo App'\n"
                       "--java-option \"-Dgreeting=hello world\"\n--app-version=7\n")
        result = run(program("carton-pack"), ["--launcher=" + program("carton-launcher"), "--jar=" + self.jar(
            manifest="Main-Class: com.example.Main\n"), "--runtime", self.runtime, "@" + options,
                                              "--output=" + self.path("out")])
        self.assertEqual(result.returncode, 0, result.err)
        packed = read_payload(self.path("out"))
        self.assertEqual((packed["name"], packed["version"]), (b"Demo App", 7))
        self.assertIn("version 7 (from --version", result.out)
        with zipfile.ZipFile(io.BytesIO(packed["runtime"])) as runtime:
            self.assertEqual(runtime.read("jre/carton-java-options"), b"-Dgreeting=hello world\n")
        for args in (["--version"], ["--about"]):
            own = run(program("carton-pack"), args)
            self.assertEqual((own.returncode, own.out), (0, "carton-pack 1.1.0\n"), args)
        usage = run(program("carton-pack"), ["--no-such-option"])
        self.assertEqual(usage.returncode, 2)
        helped = run(program("carton-pack"), ["--help"])
        self.assertIn("Exit status: 0 done, 1 refused input or a failed step, 2 a usage error.", helped.out)

    def test_inspect_as_json_says_what_the_text_says(self):
        self.assertEqual(self.pack_app(java_option=["-Dx=\"quoted\" \\ back", "-Xmx64m"],
                                       app_argument="-open").returncode, 0)
        text = run(program("carton-pack"), ["--inspect", self.path("out")])
        as_json = run(program("carton-pack"), ["--inspect", self.path("out"), "--json"])
        self.assertEqual(as_json.returncode, 0, as_json.err)
        facts = json.loads(as_json.out)
        rows = [line.split(": ", 1) for line in text.out.splitlines()]
        self.assertEqual(facts.pop("format"), 1)  # the object's own layout, in JSON only
        self.assertEqual(len(rows), len(facts))
        for key, value in rows:
            camel = re.sub(r"[ -]([a-z])", lambda m: m.group(1).upper(), key)
            camel = camel[0].lower() + camel[1:]
            given = facts[camel]
            if isinstance(given, list):
                given = (" | " if camel == "applicationArguments" else " ").join(given)
            elif isinstance(given, bool):
                given = "yes" if given else "no"
            elif camel == "workingDirectory":  # the choice's word, without the words that explain it
                value = value.split(" ")[0]
            self.assertEqual(str(given), value, key)
        self.assertEqual(facts["javaOptions"], ["-Dx=\"quoted\" \\ back", "-Xmx64m"])
        self.assertEqual((facts["name"], facts["version"], facts["applicationClassData"]), ("Demo", 5, True))
        self.assertEqual((facts["mainClass"], facts["target"], facts["workingDirectory"]),
                         ("com.example.Main", "native", "install"))
        self.assertIsInstance(facts["jarBytes"], int)
        # --json anywhere, even between --inspect and its file; every list an array.
        for args in (["--json", "--inspect", self.path("out")], ["--inspect", "--json", self.path("out")]):
            self.assertEqual(json.loads(run(program("carton-pack"), args).out), dict(facts, format=1), args)
        dependency = self.jar(manifest="X: 1\n", name="dep.jar")
        self.assertEqual(self.pack_app(add_jar=dependency, console=True, add_file=self.runtime).returncode, 0)
        facts = json.loads(run(program("carton-pack"), ["--inspect", self.path("out"), "--json"]).out)
        self.assertEqual(facts["classPath"], ["jre/app/dep.jar"])
        self.assertIs(facts["commandLineTool"], True)
        self.assertEqual(facts["applicationFiles"], "jre/app")

    def test_the_jars_own_splash_screen_serves_and_splash_over_it_is_a_note(self):
        self.runtime = make_zip(self.path("runtime.zip"), [
            ("jre/", b""), ("jre/lib/server/libjvm.so", b"\x7fELF"), ("jre/lib/libsplashscreen.so", b"\x7fELF")])
        image = self.path("splash.png")
        with open(image, "wb") as out:
            out.write(b"\x89PNG given")
        own = self.jar(manifest=MANIFEST.rstrip("\r\n") + "\r\nSplashScreen-Image: splash.png\r\n\r\n",
                       extra=[("splash.png", b"\x89PNG the jar's own")])
        cases = [("the jar's own", {}, "splash.png", b"\x89PNG the jar's own", 0),
                 # PDFsam: the user's --splash over the jar's own, which the copy keeps beside it.
                 ("--splash over it", {"splash": image}, "carton-splash-splash.png", b"\x89PNG given", 1)]
        for label, options, entry, data, notes in cases:
            with self.subTest(label):
                packed = self.pack_app(jar=own, **options)
                self.assertEqual(packed.returncode, 0, packed.err)
                self.assertEqual(packed.out.count("note:"), notes, packed.out)
                if notes:
                    self.assertIn("note: the jar names its own splash screen (splash.png); --splash splash.png is "
                                  "shown instead", packed.out)
                inspect = run(program("carton-pack"), ["--inspect", self.path("out")])
                self.assertIn("splash image: %s\n" % entry, inspect.out)
                jar = zipfile.ZipFile(io.BytesIO(read_payload(self.path("out"))["jar"]))
                self.assertEqual(jar.read(entry), data)
                self.assertEqual(jar.read("splash.png"), b"\x89PNG the jar's own")
                self.assertEqual(len(jar.namelist()), len(set(jar.namelist())))

    def test_folders_may_share_a_parent_below_the_application_folder_but_never_a_place(self):
        # As jEdit's modes and macros, both below jedit/ where -Djedit.home points.
        for folder in ("modes", "macros"):
            os.makedirs(self.path("jedit", folder))
            with open(self.path("jedit", folder, "x.txt"), "w") as text:
                text.write(folder)
        packed = self.pack_app(add_dir=[self.path("jedit", "modes") + "=jedit/modes",
                                        self.path("jedit", "macros") + "=jedit/macros"])
        self.assertEqual(packed.returncode, 0, packed.err)
        runtime = zipfile.ZipFile(io.BytesIO(read_payload(self.path("out"))["runtime"]))
        self.assertEqual(runtime.read("jre/app/jedit/modes/x.txt"), b"modes")
        self.assertEqual(runtime.read("jre/app/jedit/macros/x.txt"), b"macros")
        for label, destinations, message in [
                ("one inside another", ("jedit", "jedit/modes"), "two folders to add land on one place: jedit and "
                                                                 "jedit/modes"),
                ("one place twice", ("same", "same"), "two folders to add land on one place")]:
            with self.subTest(label):
                refused = self.pack_app(add_dir=[self.path("jedit", "modes") + "=" + destinations[0],
                                                 self.path("jedit", "macros") + "=" + destinations[1]])
                self.assertEqual(refused.returncode, 1, refused.out)
                self.assertIn(message, refused.err)

    def test_inspect_refuses_a_launcher_without_payload(self):
        result = run(program("carton-pack"), ["--inspect", program("carton-launcher")])
        self.assertEqual(result.returncode, 1)
        self.assertIn("holds no valid application", result.err)
