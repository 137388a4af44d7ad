"""carton-pack as a tool: the class path that Class-Path entries reach, folders and files beside
the application, modules added to jdeps', what it refuses before anything slow runs, --inspect,
and an installed prefix that packs without --launcher."""
import io
import os
import stat
import subprocess
import tempfile
import unittest
import uuid
import zipfile

from carton_test import (BIN_DIR, EXE, JDK_HOME, SOURCE_DIR, WINDOWS, ScratchTestCase, host_path, make_zip, pack,
                         program, run, sealed_env, standin_runtime, user_env)
from test_packer import read_payload


MAIN = """package app;
public class Main {
    public static void main(String[] args) throws Exception {
        System.out.println("chain=" + lib.A.chain());
        String dir = System.getProperty("carton.app.dir");
        if (dir != null) {
            System.out.println("data=" + new String(java.nio.file.Files.readAllBytes(
                java.nio.file.Paths.get(dir, "data", "greeting.txt")), "UTF-8").trim());
        }
    }
}
"""
A = """package lib;
public class A {
    public static String chain() { return "a+" + B.name(); }
}
"""
B = """package lib;
public class B {
    public static String name() { return "b"; }
}
"""


def jar_tool(*args):
    subprocess.run([os.path.join(JDK_HOME, "bin", "jar")] + list(args), check=True, capture_output=True,
                   env=sealed_env())


class ChainBuild:
    """main.jar -> libs/a.jar (its Class-Path) -> libs/b.jar (a.jar's Class-Path, relative to libs/)."""

    def __init__(self, directory):
        self.dir = directory
        for path, text in (("app/Main.java", MAIN), ("lib/A.java", A), ("lib/B.java", B)):
            os.makedirs(os.path.join(directory, "src", os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(directory, "src", path), "w") as source:
                source.write(text)
        classes = os.path.join(directory, "classes")
        subprocess.run([os.path.join(JDK_HOME, "bin", "javac"), "-d", classes] +
                       [os.path.join(directory, "src", p) for p in ("app/Main.java", "lib/A.java", "lib/B.java")],
                       check=True, env=sealed_env())
        os.makedirs(os.path.join(directory, "libs"))
        self.main = self.jar("main.jar", "Main-Class: app.Main\nClass-Path: libs/a.jar\nVersion: 3\n", "app/Main.class")
        self.a = self.jar(os.path.join("libs", "a.jar"), "Class-Path: b.jar\n", "lib/A.class")
        self.b = self.jar(os.path.join("libs", "b.jar"), "X-Nothing: 1\n", "lib/B.class")

    def jar(self, name, manifest, entry):
        path = os.path.join(self.dir, name)
        with open(path + ".mf", "w") as text:
            text.write(manifest)
        jar_tool("--create", "--file", path, "--manifest", path + ".mf", "-C", os.path.join(self.dir, "classes"), entry)
        return path


@unittest.skipIf(WINDOWS, "the Java application is compiled and run by the native build")
class ClassPathAndFiles(ScratchTestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = ChainBuild(tempfile.mkdtemp(prefix="carton-chain-"))

    @classmethod
    def tearDownClass(cls):
        import shutil
        shutil.rmtree(cls.build.dir, ignore_errors=True)

    def pack_app(self, jar=None, **options):
        """The chain's application packed into app with the options; the caller judges the outcome."""
        return pack(jar=jar or self.build.main, name="Chain" + uuid.uuid4().hex[:6], output=self.path("app"),
                    check=False, **options)

    def test_the_chain_that_only_class_path_shows_is_packed_and_runs(self):
        data = self.mkdir("data")
        with open(os.path.join(data, "greeting.txt"), "w") as text:
            text.write("hello from a packed folder")
        script = os.path.join(data, "tool.sh")
        with open(script, "w") as text:
            text.write("#!/bin/sh\n")
        os.chmod(script, 0o750)
        note = self.path("NOTICE")
        with open(note, "w") as text:
            text.write("notice")
        packed = self.pack_app(add_dir=data, add_file=note)
        self.assertEqual(packed.returncode, 0, packed.err)
        self.assertIn("class path   main.jar, a.jar (named by main.jar), b.jar (named by a.jar)", packed.out)
        appdata = self.mkdir("appdata")
        started = run(self.path("app"), ["---"], cwd=self.dir, env=user_env(appdata))
        self.assertEqual(started.returncode, 0, started.out + started.err)
        self.assertIn("chain=a+b\n", started.out)
        self.assertIn("data=hello from a packed folder\n", started.out)
        installed = [os.path.join(root, name) for root, _, names in os.walk(appdata) for name in names]
        tool = [path for path in installed if path.endswith(os.path.join("jre", "app", "data", "tool.sh"))]
        self.assertEqual(len(tool), 1, installed)
        self.assertEqual(stat.S_IMODE(os.stat(tool[0]).st_mode), 0o750)
        self.assertTrue(any(path.endswith(os.path.join("jre", "app", "NOTICE")) for path in installed))
        inspect = run(program("carton-pack"), ["--inspect", self.path("app")])
        self.assertIn("class path: jre/app/a.jar jre/app/b.jar\n", inspect.out)
        self.assertIn("application files: jre/app", inspect.out)
        self.assertIn("runtime modules: java.base\n", inspect.out)

    def test_a_missing_entry_is_nothing_as_under_java_and_strict_refuses_it(self):
        # As Debian's bcprov.jar naming jakarta-mail-api.jar: a library names a jar that is not there.
        broken = self.mkdir("broken", "libs")
        import shutil
        main = shutil.copy(self.build.main, os.path.join(self.dir, "broken", "main.jar"))
        shutil.copy(self.build.a, broken)
        lib_b = os.path.join(broken, "b.jar")
        with open(lib_b + ".mf", "w") as text:
            text.write("Class-Path: jakarta-mail-api.jar\n")
        jar_tool("--create", "--file", lib_b, "--manifest", lib_b + ".mf", "-C", os.path.join(self.build.dir, "classes"),
                 "lib/B.class")
        java = subprocess.run([os.path.join(JDK_HOME, "bin", "java"), "-cp", main, "app.Main"], capture_output=True,
                              text=True, env=sealed_env())
        self.assertEqual(java.stdout, "chain=a+b\n", java.stderr)  # what java makes of it
        packed = self.pack_app(jar=main)
        self.assertEqual(packed.returncode, 0, packed.err)
        self.assertEqual(packed.out.count("note:"), 1, packed.out)
        self.assertIn("note: the jar %s names jakarta-mail-api.jar on its Class-Path, which is not there (looked for %s)"
                      "; left out" % (lib_b, os.path.join(broken, "jakarta-mail-api.jar")), packed.out)
        started = run(self.path("app"), ["---"], cwd=self.dir, env=user_env(self.mkdir("appdata")))
        self.assertEqual(started.returncode, 0, started.out + started.err)
        self.assertIn("chain=a+b\n", started.out)
        os.remove(self.path("app"))
        absolute = os.path.join(self.dir, "broken", "abs.jar")
        with open(absolute + ".mf", "w") as text:
            text.write("Main-Class: app.Main\nVersion: 1\nClass-Path: /opt/lib/x.jar\n")
        jar_tool("--create", "--file", absolute, "--manifest", absolute + ".mf", "-C",
                 os.path.join(self.build.dir, "classes"), "app/Main.class")
        for label, jar, message in [
                ("a library's entry", main, "the jar %s names jakarta-mail-api.jar on its Class-Path, which is not "
                                            "there" % lib_b),
                ("an absolute entry of the main jar", absolute, "names /opt/lib/x.jar on its Class-Path, which is not "
                                                                "there")]:
            with self.subTest(label):
                refused = self.pack_app(jar=jar, strict_class_path=True)
                self.assertEqual(refused.returncode, 1, refused.out)
                self.assertIn(message, refused.err)
                self.assertIn("without --strict-class-path it is left out with a note", refused.err)
                self.assertEqual(refused.err.count("\n"), 1)
                self.assertFalse(os.path.exists(self.path("app")))
        allowed = self.pack_app(jar=main, allow_missing_class_path=True)
        self.assertEqual(allowed.returncode, 0, allowed.err)
        self.assertIn("note: --allow-missing-class-path is what carton-pack does anyway now", allowed.out)
        self.assertEqual(allowed.out.count("note:"), 2, allowed.out)


    def test_the_main_class_may_live_in_any_packed_jar(self):
        # As BeanShell's jline.ConsoleRunner: the class to start is in an added jar, not in the main one.
        source = self.path("src", "run", "Console.java")
        os.makedirs(os.path.dirname(source))
        with open(source, "w") as text:
            text.write("package run; public class Console { public static void main(String[] a) {"
                       " System.out.println(\"console, then \" + lib.A.chain()); } }")
        classes = self.mkdir("classes")
        subprocess.run([os.path.join(JDK_HOME, "bin", "javac"), "-cp", os.path.join(self.build.dir, "classes"), "-d",
                        classes, source], check=True, env=sealed_env())
        console = self.path("console.jar")
        jar_tool("--create", "--file", console, "-C", classes, "run/Console.class")
        packed = self.pack_app(add_jar=console, main_class="run.Console")
        self.assertEqual(packed.returncode, 0, packed.err)
        self.assertIn("main class   run.Console, from console.jar\n", packed.out)
        started = run(self.path("app"), ["---"], cwd=self.dir, env=user_env(self.mkdir("appdata")))
        self.assertEqual(started.returncode, 0, started.out + started.err)
        self.assertEqual(started.out.split("\n")[-2], "console, then a+b")
        os.remove(self.path("app"))
        refused = self.pack_app(add_jar=console, main_class="run/Missing")
        self.assertEqual(refused.returncode, 1, refused.out)
        self.assertIn("no packed jar holds the class run.Missing (looked in main.jar and the jars of its class path)",
                      refused.err)
        self.assertFalse(os.path.exists(self.path("app")))


@unittest.skipIf(WINDOWS, "the Java application is compiled and run by the native build")
class ClassPathAsTheJvmResolvesIt(ClassPathAndFiles):
    def test_absolute_entries_are_followed_and_a_librarys_folder_left_out(self):
        # As Debian's jars: the main jar names its library by an absolute path; the library
        # names a folder of its distribution ("../") beside its neighbour.
        build = self.build
        classes = os.path.join(build.dir, "classes")
        folder = self.mkdir("dist", "libs")
        library = os.path.join(folder, "a.jar")
        with open(library + ".mf", "w") as text:
            text.write("Class-Path: b.jar ../\n")
        jar_tool("--create", "--file", library, "--manifest", library + ".mf", "-C", classes, "lib/A.class")
        import shutil
        shutil.copy(build.b, folder)
        main = os.path.join(self.dir, "dist", "main.jar")
        with open(main + ".mf", "w") as text:
            text.write("Main-Class: app.Main\nClass-Path: %s %s\nVersion: 3\n" % (library, os.path.join(folder, "b.jar")))
        jar_tool("--create", "--file", main, "--manifest", main + ".mf", "-C", classes, "app/Main.class")
        packed = self.pack_app(jar=main)
        self.assertEqual(packed.returncode, 0, packed.err)
        self.assertIn("class path   main.jar, a.jar (named by main.jar), b.jar (named by main.jar)", packed.out)
        self.assertEqual(packed.out.count("note:"), 1, packed.out)
        self.assertIn("note: the jar a.jar names the folder ../ on its Class-Path; left out", packed.out)
        started = run(self.path("app"), ["---"], cwd=self.dir, env=user_env(self.mkdir("appdata")))
        self.assertEqual(started.returncode, 0, started.out + started.err)
        self.assertIn("chain=a+b\n", started.out)
        inspect = run(program("carton-pack"), ["--inspect", self.path("app")])
        self.assertIn("class path: jre/app/a.jar jre/app/b.jar\n", inspect.out)  # no path of this machine

    def test_a_librarys_folder_is_named_no_more_installed_and_class_data_records(self):
        # As JabRef's libreoffice.jar: a library names "../"; installed in jre/app/, that would
        # be jre/, a folder on the class path, and class data would stay off for good.
        build = self.build
        folder = self.mkdir("dist", "libs")
        library = os.path.join(folder, "a.jar")
        with open(library + ".mf", "w") as text:
            text.write("Class-Path: b.jar ../\nX-Kept: yes\n")
        jar_tool("--create", "--file", library, "--manifest", library + ".mf", "-C", os.path.join(build.dir, "classes"),
                 "lib/A.class")
        import shutil
        shutil.copy(build.b, folder)
        main = shutil.copy(build.main, os.path.join(self.dir, "dist", "main.jar"))
        # A runtime from the JDK: it carries the class-data archive of its own that recording needs.
        packed = pack(jar=main, jdk=JDK_HOME, modules="java.base", name="Folder" + uuid.uuid4().hex[:6],
                      output=self.path("app"), timeout=600)
        self.assertIn("note: the jar a.jar names the folder ../ on its Class-Path; left out", packed.out)
        with zipfile.ZipFile(io.BytesIO(read_payload(self.path("app"))["runtime"])) as runtime:
            copy = zipfile.ZipFile(io.BytesIO(runtime.read("jre/app/a.jar")))
            self.assertEqual(copy.namelist()[0], "META-INF/MANIFEST.MF")
            manifest = copy.read("META-INF/MANIFEST.MF").decode().replace("\r\n", "\n")
            self.assertIn("Class-Path: b.jar\n", manifest)
            self.assertIn("X-Kept: yes\n", manifest)
            self.assertEqual(copy.read("lib/A.class"), zipfile.ZipFile(library).read("lib/A.class"))
        appdata = self.mkdir("appdata")
        env = dict(user_env(appdata), CARTON_TRACE="1")
        plans = []
        for _ in range(2):
            started = run(self.path("app"), ["---"], cwd=self.dir, env=env)
            self.assertEqual(started.returncode, 0, started.out + started.err)
            self.assertIn("chain=a+b\n", started.out)
            plans += [line for line in started.err.splitlines() if "application class data:" in line]
        self.assertEqual(len(plans), 2, plans)
        self.assertIn("list (", plans[0])  # the first run lists its classes for the archive
        self.assertNotIn("off", plans[1])

    def test_jdeps_read_right_and_its_reasons_shown(self):
        src = self.mkdir("src")
        java = os.path.join(JDK_HOME, "bin", "javac")

        def compile_jar(name, files, options=(), jar_options=()):
            out = os.path.join(src, name + "-classes")
            paths = []
            for path, text in files.items():
                full = os.path.join(src, name, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w") as source:
                    source.write(text)
                paths.append(full)
            subprocess.run([java, "-d", out] + list(options) + paths, check=True, capture_output=True, env=sealed_env())
            jar_tool("--create", "--file", self.path(name + ".jar"), *jar_options, "-C", out, ".")
            return self.path(name + ".jar")

        app = compile_jar("app", {"app/Main.java": "package app; public class Main { public static void main("
                                  "String[] a) { java.util.logging.Logger.getLogger(\"x\"); } }"},
                          jar_options=["--main-class", "app.Main"])
        # A class in a package of the JDK's java.compiler: jdeps warns of a split package first.
        split = compile_jar("split", {"javax/annotation/processing/Extra.java":
                                      "package javax.annotation.processing; public class Extra {}"},
                            ["--patch-module", "java.compiler=" + os.path.join(src, "split")])
        base = {"jdk": JDK_HOME, "name": "Jdeps" + uuid.uuid4().hex[:6], "output": self.path("app"), "timeout": 600}
        packed = pack(jar=app, add_jar=split, **base)
        self.assertIn("modules java.base,java.logging", packed.out)
        # A modular jar that requires a module no JDK has: jdeps' own reason, and the advice that works.
        stub = compile_jar("stub", {"module-info.java": "module java.activation {}"})
        needy = compile_jar("needy", {"module-info.java": "module needy { requires java.activation; }",
                                      "needy/N.java": "package needy; public class N {}"},
                            ["--module-path", os.path.join(src, "stub-classes")])
        del stub
        # It never stops the pack: the JDK's whole module set, one note with jdeps' own reason, the
        # size it costs and how to trim it; the other jars are still read (java.logging).
        started_with_all = pack(jar=app, add_jar=[needy, split], **base)
        notes = [line for line in started_with_all.out.split("\n") if "note:" in line]
        self.assertEqual(len(notes), 1, started_with_all.out)
        self.assertRegex(notes[0], r"note: jdeps cannot analyse needy\.jar \(it says: Module java\.activation not found"
                                   r"[^)]*\): the runtime holds every module of the JDK, as java -cp offers them "
                                   r"\(\d+ modules, about \d+\.\d MB more than the other jars need\); name the "
                                   r"modules the application needs with --modules to trim it")
        self.assertNotIn("about 0.0 MB", notes[0])
        jdk_modules = sorted(name[:-5] for name in os.listdir(os.path.join(JDK_HOME, "jmods")))
        self.assertIn("every module of the JDK (%d)" % len(jdk_modules), started_with_all.out)
        runtime = zipfile.ZipFile(io.BytesIO(read_payload(self.path("app"))["runtime"]))
        self.assertEqual(sorted(runtime.read("jre/release").decode().split('MODULES="')[1].split('"')[0].split()),
                         jdk_modules)
        appdata = self.mkdir("appdata")
        ran = run(self.path("app"), ["---"], env=user_env(appdata))
        self.assertEqual(ran.returncode, 0, ran.out + ran.err)
        trimmed = pack(jar=app, add_jar=needy, modules="java.base,java.logging", **base)
        self.assertNotIn("note:", trimmed.out)


@unittest.skipIf(WINDOWS, "jlink runs natively")
class JdkArchive(ScratchTestCase):
    def test_a_downloaded_jdk_archive_packs_as_its_folder_does(self):
        # A JDK as a CI job downloads it: a top folder with the release file and jmods (java.base
        # alone here, linked by the host's jlink of the same version as for another system's JDK).
        top = self.mkdir("jdk", "jdk-17")
        import shutil
        shutil.copy(os.path.join(JDK_HOME, "release"), top)
        os.makedirs(os.path.join(top, "jmods"))
        shutil.copy(os.path.join(JDK_HOME, "jmods", "java.base.jmod"), os.path.join(top, "jmods"))
        archives = {"zip": self.path("jdk.zip"), "tar.gz": self.path("jdk.tar.gz")}
        with zipfile.ZipFile(archives["zip"], "w", zipfile.ZIP_STORED) as archive:
            for root, _, names in os.walk(self.path("jdk")):
                for name in names:
                    full = os.path.join(root, name)
                    archive.write(full, os.path.relpath(full, self.path("jdk")))
        subprocess.run(["tar", "-czf", archives["tar.gz"], "-C", self.path("jdk"), "jdk-17"], check=True,
                       env=sealed_env())
        jar = make_zip(self.path("app.jar"), [("META-INF/MANIFEST.MF", b"Main-Class: app.Main\nVersion: 1\n"),
                                              ("app/Main.class", b"\xca\xfe\xba\xbe")])
        env = {"CARTON_HOST_JDK": JDK_HOME}
        entries = {}
        for label, jdk in [("folder", top)] + list(archives.items()):
            with self.subTest(label):
                out = self.path("app-" + label.replace(".", "-"))
                pack(jar=jar, jdk=jdk, modules="java.base", name="Archived", output=out, env=env, timeout=600)
                with zipfile.ZipFile(io.BytesIO(read_payload(out)["runtime"])) as runtime:
                    entries[label] = sorted(info.filename for info in runtime.infolist())
        self.assertEqual(entries["zip"], entries["folder"])
        self.assertEqual(entries["tar.gz"], entries["folder"])
        self.assertIn("jre/lib/modules", entries["folder"])
        not_a_jdk = make_zip(self.path("other.zip"), [("readme.txt", b"no JDK here")])
        refused = pack(jar=jar, jdk=not_a_jdk, name="Archived", output=self.path("none"), check=False)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("holds no JDK", refused.err)


@unittest.skipIf(WINDOWS, "jlink runs natively")
class Modules(ScratchTestCase):
    def test_added_modules_join_what_jdeps_finds(self):
        jar = make_zip(self.path("app.jar"), [("META-INF/MANIFEST.MF", b"Main-Class: app.Main\nVersion: 1\n"),
                                              ("app/Main.class", open(os.path.join(BIN_DIR, "test-classes", "carton",
                                                                                   "test", "Args.class"), "rb").read())])
        result = pack(jar=jar, jdk=JDK_HOME, add_modules="java.logging", name="Mods", output=self.path("app"),
                      timeout=600)
        self.assertIn("modules java.base,java.logging", result.out)
        self.assertNotIn("[warning]", result.out + result.err)  # the archive dump's words stay quiet
        runtime = zipfile.ZipFile(io.BytesIO(read_payload(self.path("app"))["runtime"]))
        self.assertIn('MODULES="java.base java.logging"', runtime.read("jre/release").decode())


class Refusals(ScratchTestCase):
    """Each refused in one sentence before anything slow runs (a --jdk pack never reaches jlink)."""

    def test_table(self):
        jar = make_zip(self.path("app.jar"), [("META-INF/MANIFEST.MF", b"Main-Class: app.Main\nVersion: 1\n"),
                                              ("app/Main.class", b"\xca\xfe\xba\xbe")])
        cases = [
            ("output in a folder that is not there", {"output": self.path("nowhere", "app")},
             "can't write %s: the folder %s does not exist" % (host_path(self.path("nowhere", "app")),
                                                                 host_path(self.path("nowhere")))),
            ("output that is a folder", {"output": self.dir}, "is a folder"),
            ("a folder to add that is not there", {"add_dir": self.path("none")}, "no such folder"),
            ("a working directory of no kind", {"working_directory": "home"}, "takes launch or install"),
            ("a splash image that is not there", {"splash": self.path("none.png")}, "no such file"),
            ("a launcher of no kind", {"target": "mac"}, "takes native or windows"),
        ]
        # A launcher that is not the target's, whatever it is.
        linux_launcher = os.path.join(SOURCE_DIR, "build", "native", "carton-launcher")
        if not WINDOWS or os.path.exists(linux_launcher):
            cases.append(("a Linux launcher for Windows", dict({"target": "windows"}, **(
                {"launcher": linux_launcher} if WINDOWS else {})),
                "carton-launcher is a Linux launcher, and --target windows packs for Windows: give a Windows launcher"))
        for label, options, message in cases:
            with self.subTest(label):
                base = {"jar": jar, "jdk": JDK_HOME if not WINDOWS else self.dir, "name": "Refused",
                        "output": self.path("out" + EXE)}
                result = pack(check=False, **dict(base, **options))
                self.assertNotEqual(result.returncode, 0, result.out)
                self.assertIn(message, result.err.split("\n")[0])
                self.assertFalse(os.path.exists(self.path("out" + EXE)))

    @unittest.skipIf(WINDOWS, "a Linux JDK given for a Windows launcher, on Linux")
    def test_a_jdk_of_another_system_is_named_by_its_system(self):
        windows_launcher = os.path.join(SOURCE_DIR, "build", "windows", "carton-launcher.exe")
        if not os.path.exists(windows_launcher):
            self.skipTest("no Windows build yet")
        jar = make_zip(self.path("app.jar"), [("META-INF/MANIFEST.MF", b"Main-Class: app.Main\nVersion: 1\n"),
                                              ("app/Main.class", b"\xca\xfe\xba\xbe")])
        result = pack(launcher=windows_launcher, jar=jar, jdk=JDK_HOME, name="Other", output=self.path("app.exe"),
                      check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("is for Linux", result.err)
        self.assertIn("the launcher is a Windows one", result.err)

    def test_about_names_the_tool(self):
        result = run(program("carton-pack"), ["--about"])
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.out, r"^carton-pack \d+\.\d+\.\d+\n$")


class InstalledPrefix(ScratchTestCase):
    """cmake --install puts carton-pack in bin/ and the launchers in lib/carton/, where an
    installed carton-pack finds them without --launcher."""

    def install(self, build, prefix):
        subprocess.run(["cmake", "--install", os.path.join(SOURCE_DIR, "build", build), "--prefix", prefix],
                       check=True, capture_output=True, env=sealed_env())

    @unittest.skipIf(WINDOWS, "the manual page and completion are made and installed by the native build")
    def test_manual_page_and_completion_are_installed(self):
        prefix = self.mkdir("prefix")
        self.install("native", prefix)
        page = os.path.join(prefix, "share", "man", "man1", "carton-pack.1")
        shown = subprocess.run(["man", "-l", page], capture_output=True, text=True, env=sealed_env({"MANWIDTH": "100"}))
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn("carton-pack - ship a Java application as one executable", shown.stdout)
        self.assertIn("--app-version", shown.stdout)
        # One item per option, the Windows ones too, and the sections a manual page has.
        lines = [line.strip() for line in shown.stdout.splitlines()]
        for item in ("--icon FILE.ico", "--company TEXT", "--copyright TEXT", "--add-dir DIR[=DEST]",
                     "--add-file FILE", "--start-menu-folder NAME", "--strict-class-path", "--inspect FILE"):
            self.assertIn(item, lines, shown.stdout)
        for section in ("EXIT STATUS", "ENVIRONMENT", "EXAMPLES"):
            self.assertIn(section, lines)
        self.assertIn("CARTON_HOST_JDK", lines)
        completion = os.path.join(prefix, "share", "bash-completion", "completions", "carton-pack")
        argument_file = self.path("pack-arguments.txt")
        open(argument_file, "w").close()
        cases = [(["--work"], "--working-directory"), (["--target", ""], "native windows"),
                 (["--working-directory", "l"], "launch"), (["--target=w"], "--target=windows"),
                 (["--target", "=", "w"], "windows"), (["--target", "="], "native windows"),
                 (["--jar=" + self.path("pack-arg")], "--jar=" + argument_file),
                 (["@" + self.path("pack-arg")], "@" + argument_file)]
        for words, expected in cases:
            with self.subTest(words):
                script = ('source "%s"; COMP_WORDS=(carton-pack %s); COMP_CWORD=%d; _carton_pack; '
                          'echo "${COMPREPLY[*]}"') % (completion, " ".join("'%s'" % w for w in words), len(words))
                said = subprocess.run(["bash", "-c", script], capture_output=True, text=True, env=sealed_env())
                self.assertEqual(said.stdout.strip(), expected, said.stderr)

    def test_packs_without_a_launcher_in_every_target(self):
        prefix = self.mkdir("prefix")
        builds = ["native"] + (["windows"] if WINDOWS else [])
        for build in builds:
            self.install(build, prefix)
        self.assertTrue(os.path.isfile(os.path.join(prefix, "lib", "carton", "carton-launcher")))
        runtime = self.path("runtime.zip")
        jar = make_zip(self.path("app.jar"), [("META-INF/MANIFEST.MF", b"Main-Class: app.Main\nVersion: 1\n"),
                                              ("app/Main.class", b"\xca\xfe\xba\xbe")])
        native_tool = os.path.join(prefix, "bin", "carton-pack")
        cases = [("native by default", native_tool, [], "native")]
        if WINDOWS:
            cases += [("Windows asked for", native_tool, ["--target", "windows"], "windows"),
                      ("the console build", native_tool, ["--target", "windows", "--console"], "console"),
                      ("carton-pack.exe, Windows by default", native_tool + EXE, [], "windows")]
        for label, tool, options, kind in cases:
            with self.subTest(label):
                with open(runtime, "wb") as out:
                    out.write(standin_runtime() if kind != "native" else make_runtime_native())
                output = self.path("app-" + kind + ("" if kind == "native" else EXE))
                command = [tool, "--jar", jar, "--runtime", runtime, "--name", "Installed", "--output", output] + options
                if tool != native_tool:
                    result = run(command[0], [host_path(a) if os.path.isabs(a) else a for a in command[1:]])
                else:  # the native carton-pack runs as it is, not under Wine
                    result = subprocess.run(command, capture_output=True, text=True, env=sealed_env())
                    result.err = result.stderr
                self.assertEqual(result.returncode, 0, result.err)
                with open(output, "rb") as packed:
                    head = packed.read(4096)
                self.assertEqual(head[:2] == b"MZ", kind != "native")
                if kind == "console":
                    pe = int.from_bytes(head[0x3C:0x40], "little")
                    self.assertEqual(int.from_bytes(head[pe + 24 + 68:pe + 24 + 70], "little"), 3)


def make_runtime_native():
    """A runtime for the native launcher, as far as carton-pack looks."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("jre/lib/server/libjvm.so", b"\x7fELF")
    return buffer.getvalue()


if __name__ == "__main__":
    unittest.main()
