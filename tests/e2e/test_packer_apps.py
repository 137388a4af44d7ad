"""carton-pack building whole applications: a runtime made from a JDK with the modules the
jars need, dependency jars, packed JVM options, repacking, and the input it refuses. Natively
the packed applications run on a real JVM; under Wine carton-pack.exe packs a Windows
application that runs with the stand-in JVM."""
import io
import os
import struct
import subprocess
import unittest
import uuid
import zipfile

from carton_test import (EXE, JDK_HOME, WINDOWS, ScratchTestCase, host_path, make_zip, pack, patch_entry, program, run,
                         sealed_env, standin_runtime, user_env)
from test_packer import read_payload


APP = """package app;
public class Main {
    public static void main(String[] args) throws Exception {
        System.out.println("greeting=" + dep.Greeter.greet());
        System.out.println("packed=" + System.getProperty("packed"));
        System.out.println("typed=" + System.getProperty("typed"));
        System.out.println("args=" + String.join(",", args));
    }
}
"""
DEP = """package dep;
public class Greeter {
    public static String greet() {
        // java.sql is no part of java.base: the runtime holds it only if jdeps found it.
        return "hello at " + java.sql.Timestamp.valueOf("2024-01-02 03:04:05").getTime();
    }
}
"""


def jar_tool(*args):
    subprocess.run([os.path.join(JDK_HOME, "bin", "jar")] + list(args), check=True, env=sealed_env())


class AppBuild:
    """The application's two jars, compiled once for the module."""

    def __init__(self, directory, manifest="Main-Class: app.Main\nVersion: 4\n"):
        self.dir = directory
        os.makedirs(os.path.join(directory, "src", "app"))
        os.makedirs(os.path.join(directory, "src", "dep"))
        for path, text in (("app/Main.java", APP), ("dep/Greeter.java", DEP)):
            with open(os.path.join(directory, "src", path), "w") as source:
                source.write(text)
        classes = os.path.join(directory, "classes")
        subprocess.run([os.path.join(JDK_HOME, "bin", "javac"), "-d", classes,
                        os.path.join(directory, "src", "app", "Main.java"),
                        os.path.join(directory, "src", "dep", "Greeter.java")], check=True, env=sealed_env())
        with open(os.path.join(directory, "manifest.txt"), "w") as text:
            text.write(manifest)
        self.main = os.path.join(directory, "main.jar")
        self.dep = os.path.join(directory, "greeter.jar")
        jar_tool("--create", "--file", self.main, "--manifest", os.path.join(directory, "manifest.txt"),
                 "-C", classes, "app")
        jar_tool("--create", "--file", self.dep, "-C", classes, "dep")


@unittest.skipIf(WINDOWS, "a runtime from the JDK needs the JDK's system")
class WholeApplication(ScratchTestCase):
    @classmethod
    def setUpClass(cls):
        import tempfile
        cls.build_dir = tempfile.mkdtemp(prefix="carton-apps-")
        cls.app = AppBuild(os.path.join(cls.build_dir, "app"))
        # One pack from the JDK for the module: jlink is the slow part.
        cls.packed = os.path.join(cls.build_dir, "packed")
        cls.result = pack(jar=cls.app.main, jdk=JDK_HOME, add_jar=cls.app.dep,
                          java_option=["-Dpacked=from pack", "-Dtyped=packed"], name="Whole" + uuid.uuid4().hex[:6],
                          output=cls.packed, timeout=600, check=False)

    @classmethod
    def tearDownClass(cls):
        import shutil
        shutil.rmtree(cls.build_dir, ignore_errors=True)

    def start(self, launcher, args=()):
        appdata = self.mkdir("appdata")
        return run(launcher, list(args), cwd=self.dir, env=user_env(appdata))

    def test_runtime_from_the_jdk_with_jars_and_options(self):
        self.assertEqual(self.result.returncode, 0, self.result.err)
        fields = read_payload(self.packed)
        runtime = zipfile.ZipFile(io.BytesIO(fields["runtime"]))
        names = set(runtime.namelist())
        self.assertIn("jre/lib/server/libjvm.so", names)
        self.assertIn("jre/lib/server/classes.jsa", names)  # class-data sharing
        self.assertIn("jre/app/greeter.jar", names)
        self.assertEqual(runtime.read("jre/carton-java-options"), b"-Dpacked=from pack\n-Dtyped=packed\n")
        modules = runtime.read("jre/release").decode()
        self.assertIn("java.sql", modules)
        self.assertNotIn("java.desktop", modules)
        manifest = zipfile.ZipFile(io.BytesIO(fields["jar"])).read("META-INF/MANIFEST.MF").decode()
        self.assertIn("Class-Path: jre/app/greeter.jar", manifest)
        self.assertEqual(zipfile.ZipFile(io.BytesIO(fields["jar"])).namelist()[0], "META-INF/MANIFEST.MF")

        started = self.start(self.packed, ["-Dtyped=typed", "---", "a b", "c"])
        self.assertEqual(started.returncode, 0, started.out + started.err)
        self.assertIn("greeting=hello at ", started.out)
        self.assertIn("packed=from pack\n", started.out)
        self.assertIn("typed=typed\n", started.out)  # what is typed wins
        self.assertIn("args=a b,c\n", started.out)

    def test_repacking_replaces_the_payload(self):
        self.assertEqual(self.result.returncode, 0, self.result.err)
        copy = self.path("copy")
        with open(self.packed, "rb") as source, open(copy, "wb") as out:
            out.write(source.read())
        runtime = make_zip(self.path("small-runtime.zip"), [("jre/lib/server/libjvm.so", b"\x7fELF")])
        pack(launcher=copy, jar=self.app.main, add_jar=self.app.dep, runtime=runtime, name="Again", output=copy)
        fields = read_payload(copy)
        with open(program("carton-launcher"), "rb") as launcher:
            self.assertEqual(fields["launcher"], launcher.read())
        self.assertEqual(fields["name"], b"Again")
        self.assertLess(os.path.getsize(copy), os.path.getsize(self.packed))


class BadInput(ScratchTestCase):
    """Each refused with one sentence and a non-zero status, and no output left behind (an
    existing output stays as it was)."""

    def setUp(self):
        super().setUp()
        self.jvm = "jre/bin/server/jvm.dll" if WINDOWS else "jre/lib/server/libjvm.so"
        self.runtime = make_zip(self.path("runtime.zip"), [("jre/", b""), (self.jvm, b"lib"), ("jre/release", b"x")])

    def jar(self, manifest, name="app.jar", extra=()):
        return make_zip(self.path(name), [("META-INF/MANIFEST.MF", manifest.encode()),
                                          ("app/Main.class", b"\xca\xfe\xba\xbe")] + list(extra))

    def pack_app(self, **options):
        """The application packed into out with the options; the caller judges the outcome."""
        base = {"jar": self.jar("Main-Class: app.Main\nVersion: 2\n", "default.jar"), "runtime": self.runtime,
                "name": "Bad", "output": self.path("out" + EXE)}
        return pack(check=False, **dict(base, **options))

    def test_refusals(self):
        corrupt = make_zip(self.path("corrupt.zip"), [("jre/", b""), (self.jvm, b"library bytes " * 100)])
        patch_entry(corrupt, self.jvm, crc=0x1234)
        not_a_launcher = self.path("notes.txt")
        with open(not_a_launcher, "w") as text:
            text.write("just text")
        signed = self.jar("Main-Class: app.Main\nVersion: 2.0\n", "signed.jar", [("META-INF/ME.SF", b"sig")])
        os.makedirs(self.path("sub"))
        dep, same_name = self.jar("X: y\n", "dep.jar"), self.jar("X: z\n", os.path.join("sub", "dep.jar"))
        twice = make_zip(self.path("twice.zip"), [("jre/", b""), (self.jvm, b"lib"), ("jre/x", b"1")])
        with zipfile.ZipFile(twice, "a") as archive:
            archive.writestr("jre/x", b"2")
        jar_twice = self.jar("Main-Class: app.Main\nVersion: 2\n", "twice.jar", [("app/Main.class", b"again")])
        undercounted = make_zip(self.path("under.zip"), [("jre/", b""), (self.jvm, b"lib"), ("jre/lib/modules", b"m")])
        with open(undercounted, "r+b") as archive:
            data = archive.read()
            end = data.rindex(b"PK\x05\x06")
            archive.seek(end + 8)
            archive.write(struct.pack("<HH", 2, 2))
        reserved = make_zip(self.path("reserved.zip"), [("jre/", b""), (self.jvm, b"lib"), ("jre/lib/aux.txt", b"a")])
        cases = [
            # label, options, message, a usage error (with the usage after it)
            ("a runtime entry named twice", {"runtime": twice}, "two entries named jre/x", False),
            ("a jar entry named twice", {"jar": jar_twice}, "two entries named app/Main.class", False),
            ("an end record that undercounts", {"runtime": undercounted}, "end record counts 2 entries", False),
            ("any file as the launcher", {"launcher": not_a_launcher}, "is not a carton launcher", False),
            ("the packer as the launcher", {"launcher": program("carton-pack")}, "is not a carton launcher", False),
            ("corrupt runtime entry", {"runtime": corrupt}, "is damaged", False),
            ("version 2.0", {"jar": self.jar("Main-Class: app.Main\nVersion: 2.0\n", "v20.jar")},
             "not a whole number", False),
            ("version 2.0-beta3", {"jar": self.jar("Main-Class: app.Main\nVersion: 2.0-beta3\n", "vb.jar")},
             "not a whole number", False),
            ("signed jar whose version must change", {"jar": signed, "version": "3"}, "signed", False),
            ("two jars of one name", {"add_jar": [dep, same_name]}, "two added jars", False),
            ("runtime and JDK", {"jdk": self.dir}, "not both", True),
            ("name outside ASCII", {"name": "Caf\u00e9"}, "outside ASCII", False),
        ]
        with open(self.path("out" + EXE), "wb") as old:
            old.write(b"the old output")
        if WINDOWS:
            cases.append(("a runtime name Windows reserves", {"runtime": reserved}, "Windows reserves the name aux.txt",
                          False))
        # Names spelt otherwise than one way: each would land on a file that another name is.
        for name, said in (("jre//carton-java-options", "it has an empty segment"),
                           ("/jre/x", "it has an empty segment"), ("jre/./carton-java-options", "it has a '.' segment"),
                           ("jre/lib/../x", "it has a '..' segment"), ("jre\\carton-settings", "it holds a backslash")):
            spelt = make_zip(self.path("spelt%d.zip" % len(cases)), [("jre/", b""), (self.jvm, b"lib"), (name, b"-Dx=1\n")])
            cases.append(("a runtime entry where " + said, {"runtime": spelt},
                          "holds the entry '%s', and %s" % (name, said), False))
        cased = make_zip(self.path("cased.zip"), [("jre/", b""), (self.jvm, b"lib"), ("jre/Lib", b"1"), ("jre/lib", b"2")])
        if WINDOWS:
            cases.append(("two runtime names equal but for case", {"runtime": cased},
                          "differ only in case, which Windows takes for one file", False))
        for label, options, message, usage in cases:
            with self.subTest(label):
                result = self.pack_app(**options)
                self.assertNotEqual(result.returncode, 0, result.err)
                self.assertTrue(result.err.startswith("carton-pack: "), result.err)
                self.assertIn(message, result.err.split("\n")[0])
                if not usage:
                    self.assertEqual(result.err.count("\n"), 1, result.err)
                with open(self.path("out" + EXE), "rb") as old:
                    self.assertEqual(old.read(), b"the old output")
                self.assertEqual([name for name in os.listdir(self.dir) if "carton-pack" in name], [])

    def test_version_given_for_a_manifest_line_that_is_no_whole_number(self):
        result = self.pack_app(jar=self.jar("Main-Class: app.Main\nVersion: 2.0\nX: y\n"), version="3")
        self.assertEqual(result.returncode, 0, result.err)
        fields = read_payload(self.path("out" + EXE))
        self.assertEqual(fields["version"], 3)
        manifest = zipfile.ZipFile(io.BytesIO(fields["jar"])).read("META-INF/MANIFEST.MF").decode()
        self.assertIn("Version: 3\n", manifest)
        self.assertNotIn("2.0", manifest)

    def test_help(self):
        result = run(program("carton-pack"), ["--help"])
        self.assertEqual(result.returncode, 0)
        self.assertIn("usage: carton-pack", result.out)
        self.assertIn("--java-option", result.out)

    def test_class_path_keeps_the_entries_it_had(self):
        long_names = [self.jar("X: %d\n" % i, "dependency-with-a-rather-long-name-%d.jar" % i) for i in range(3)]
        manifest = "Main-Class: app.Main\nVersion: 2\nClass-Path: lib/other.jar dependency-with-a-rather-long-name-0.jar\n"
        # lib/other.jar is not there: left as it was
        result = self.pack_app(jar=self.jar(manifest), add_jar=long_names)
        self.assertEqual(result.returncode, 0, result.err)
        packed = zipfile.ZipFile(io.BytesIO(read_payload(self.path("out" + EXE))["jar"]))
        text = packed.read("META-INF/MANIFEST.MF").decode()
        self.assertTrue(all(len(line.encode()) <= 72 for line in text.split("\n")), text)
        joined = text.replace("\n ", "")
        value = [line for line in joined.split("\n") if line.startswith("Class-Path: ")][0][12:]
        self.assertEqual(value.split(" "), ["jre/app/dependency-with-a-rather-long-name-%d.jar" % i for i in range(3)]
                         + ["lib/other.jar"])


class PackedOptionRefused(ScratchTestCase):
    def test_named_as_the_applications_own_setting(self):
        runtime = self.path("runtime.zip")
        with open(runtime, "wb") as out:
            out.write(standin_runtime())
        jar = make_zip(self.path("app.jar"), [("META-INF/MANIFEST.MF", b"Main-Class: app.Main\nVersion: 1\n"),
                                              ("app/Main.class", b"\xca\xfe\xba\xbe")])
        out = self.path("app" + EXE)
        pack(jar=jar, runtime=runtime, java_option="--refuse", name="Refused" + uuid.uuid4().hex[:6], output=out)
        appdata = self.mkdir("appdata")
        env = dict(user_env(appdata), CARTON_STANDIN_LOG=host_path(self.path("standin.log")))
        started = run(out, ["---", "x"], cwd=self.dir, env=env)
        self.assertEqual(started.returncode, 1, started.out)
        self.assertIn("Unrecognized option: --refuse\n"  # the JVM's own words, where it writes them
                      "this application is set up with an option the Java runtime refuses: --refuse\n"
                      "The application was packed with an option this Java runtime refuses", started.out)


@unittest.skipUnless(WINDOWS, "carton-pack.exe under Wine")
class WindowsPacker(ScratchTestCase):
    def test_packs_a_windows_application_that_runs(self):
        with open(self.path("runtime.zip"), "wb") as out:
            out.write(standin_runtime())
        jar = make_zip(self.path("app.jar"), [("META-INF/MANIFEST.MF", b"Main-Class: app.Main\nVersion: 1\n"),
                                              ("app/Main.class", b"\xca\xfe\xba\xbe")])
        dep = make_zip(self.path("dep.jar"), [("dep/D.class", b"\xca\xfe\xba\xbe")])
        name = "WinPack" + uuid.uuid4().hex[:6]
        out = self.path("app.exe")
        pack(jar=jar, runtime=self.path("runtime.zip"), add_jar=dep, java_option="-Dpacked=yes", name=name, output=out)
        log = self.path("standin.log")
        appdata = self.mkdir("appdata")
        env = user_env(appdata)
        env["CARTON_STANDIN_LOG"] = host_path(log)
        started = run(out, ["---", "x"], cwd=self.dir, env=env)
        self.assertEqual(started.returncode, 0, started.out + started.err)
        with open(log) as records:
            lines = records.read().splitlines()
        options = [bytes.fromhex(line.split(" ", 1)[1]) for line in lines if line.startswith("option ")]
        self.assertEqual(options, [("-Djava.class.path=%s.jar" % name).encode(), b"-Djava.home=jre",
                                   b"-Dsun.java.command=app.Main x", b"-Dsun.java.launcher=SUN_STANDARD",
                                   b"-Dpacked=yes"])
        self.assertTrue(os.path.isfile(os.path.join(appdata, name, "jre", "app", "dep.jar")))


if __name__ == "__main__":
    unittest.main()
