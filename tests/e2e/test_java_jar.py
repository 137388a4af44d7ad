"""A packed application runs as java -jar runs it: in the directory the user started it from
when packed so, quietly on a terminal, with its manifest's Add-Opens, Add-Exports,
Enable-Native-Access, Launcher-Agent-Class and SplashScreen-Image honoured, and always the
newest version, also when opened on a file or restarted by its own updater. Natively with the
real JVM; under Wine what differs there, with the stand-in."""
import os
import pty
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import uuid
import zipfile
import zlib

from carton_test import (BIN_DIR, EXE, JDK_HOME, RUNNER, WINDOWS, ScratchTestCase, host_path, normalize, pack, program,
                         real_runtime, run, sealed_env, standin_records, standin_runtime, user_env)


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes((40, 90, 160, 255)) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def read_terminal(master):
    """All that a pseudo-terminal showed, until its last writer has gone."""
    seen = b""
    while True:
        try:
            block = os.read(master, 65536)
        except OSError:
            break
        if not block:
            break
        seen += block
    return seen


def test_jar(path, main_class, lines=(), extra=(), version=1):
    """A jar of the test classes (compiled by the build) with the manifest lines given."""
    manifest = "Manifest-Version: 1.0\r\nMain-Class: %s\r\nVersion: %d\r\n%s\r\n" % (
        main_class, version, "".join(line + "\r\n" for line in lines))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as jar:
        jar.writestr("META-INF/MANIFEST.MF", manifest)
        classes = os.path.join(BIN_DIR, "test-classes")
        if os.path.isdir(classes):
            for root, _, files in os.walk(classes):
                for name in files:
                    full = os.path.join(root, name)
                    jar.write(full, os.path.relpath(full, classes))
        else:  # the Windows build compiles no Java: the stand-in knows the classes by name
            jar.writestr(main_class.replace(".", "/") + ".class", b"\xca\xfe\xba\xbe")
        for name, data in extra:
            jar.writestr(name, data)
    return path


class JavaJarCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.name = "Jar" + uuid.uuid4().hex[:8]
        self.appdata = self.mkdir("appdata")
        self.log = self.path("standin.log")
        self.runtime = self.path("runtime.zip")
        with open(self.runtime, "wb") as out:
            out.write(standin_runtime() if WINDOWS else real_runtime())

    def pack_app(self, main_class, lines=(), label="app", extra=(), version=1, **options):
        """The application of a jar of the test classes (manifest lines and entries as given),
        packed with the options."""
        jar = test_jar(self.path(label + ".jar"), main_class, lines, extra, version)
        return pack(jar=jar, runtime=self.runtime, name=self.name, output=self.path(label + EXE), **options).output

    def start(self, launcher, args=(), cwd=None, env=None, **kwargs):
        if os.path.exists(self.log):
            os.remove(self.log)
        full = dict(user_env(self.appdata), CARTON_STANDIN_LOG=host_path(self.log))
        full.update(env or {})
        result = run(launcher, list(args), cwd=cwd or self.dir, env=full, **kwargs)
        result.records = standin_records(self.log)
        return result

    def options(self):
        return [bytes.fromhex(r.split(" ", 1)[1]).decode() for r in standin_records(self.log) if r.startswith("option ")]


class WorkingDirectory(JavaJarCase):
    def test_a_relative_file_argument_in_both_modes(self):
        work = self.mkdir("work")
        with open(os.path.join(work, "t.txt"), "w") as text:
            text.write("the user's file")
        install = os.path.realpath(os.path.join(self.appdata, self.name))
        cases = [
            # choice, where it runs, the file is read
            ({}, install, False),
            ({"working_directory": "install"}, install, False),
            ({"working_directory": "launch"}, os.path.realpath(work), True),
        ]
        for options, directory, read in cases:
            with self.subTest(options=options):
                launcher = self.pack_app("carton.test.ReadFile", **options)
                result = self.start(launcher, ["---", "t.txt"], cwd=work)
                if WINDOWS:
                    self.assertEqual(result.returncode, 0, result.out)
                    self.assertIn("dir " + host_path(directory), result.records)
                    classpath, home = self.options()[:2]
                    absolute = directory != install
                    self.assertEqual(classpath.startswith("-Djava.class.path=Z:\\"), absolute, classpath)
                    self.assertEqual(home.startswith("-Djava.home=Z:\\"), absolute, home)
                else:
                    self.assertIn("dir=%s\n" % directory, result.out)
                    self.assertEqual("read=the user's file\n" in result.out, read, result.out + result.err)
                    self.assertEqual(result.returncode, 0 if read else 1, result.err)


class Quiet(JavaJarCase):
    def test_a_terminal_shows_the_application_alone_and_a_pipe_keeps_the_progress(self):
        launcher = self.pack_app("carton.test.Hello")
        for args in ([], ["---", "x"]):  # a first install, then a start that probes
            with self.subTest(args=args):
                master, slave = pty.openpty()
                env = sealed_env(user_env(self.appdata))
                # Under Wine the per-user folder reaches the program through a Windows process.
                command = ([program("carton-envrun"), "APPDATA=" + host_path(self.appdata), "--"] if WINDOWS else [])
                process = subprocess.Popen(RUNNER + command + [launcher] + args, stdin=slave, stdout=slave,
                                           stderr=slave, env=env, cwd=self.dir)
                os.close(slave)
                seen = read_terminal(master)
                process.wait(timeout=120)
                os.close(master)
                self.assertEqual(process.returncode, 0, seen)
                # (Wine's console draws the text with cursor controls of its own, blanks as moves.)
                seen = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", seen)
                self.assertEqual(re.sub(rb"\s", b"", seen), b"hellofromtheapplication")
        piped = self.start(launcher)
        # The version probe reads the manifest inside the jar: nothing is extracted, nothing said.
        self.assertTrue(piped.out.startswith("starting %shello from the application" % self.name), piped.out)
        self.assertTrue(piped.out.endswith("hello from the application\n"), piped.out)


class CommandLineTool(JavaJarCase):
    """Packed with --console, a tool's standard output is its own, as under java -jar."""

    def test_output_is_the_tools_alone_in_pipes_and_files(self):
        launcher = self.pack_app("carton.test.Hello", console=True)
        for label in ("first install", "version probe", "start with arguments"):
            with self.subTest(label):
                result = self.start(launcher, ["---", "x"] if label.endswith("arguments") else [])
                self.assertEqual(result.returncode, 0, result.out + result.err)
                self.assertNotIn("starting", result.out)
                self.assertNotIn("extract", result.out)
                if not WINDOWS:
                    self.assertEqual(result.out, "hello from the application\n")
                    self.assertEqual(result.err, "")
        if not WINDOWS:  # (the stand-in JVM refuses no option)
            refused = self.start(launcher, ["-Xbogus", "---"])  # a failure says so on standard error
            self.assertEqual(refused.returncode, 1)
            self.assertEqual(refused.out, "")
            self.assertIn("-Xbogus", refused.err)
        inspect = run(program("carton-pack"), ["--inspect", host_path(launcher)])
        self.assertIn("command-line tool: yes", inspect.out)

    @unittest.skipIf(WINDOWS, "a terminal for standard error alone")
    def test_a_first_install_says_so_on_a_terminals_standard_error_only(self):
        launcher = self.pack_app("carton.test.Hello", console=True)
        master, slave = pty.openpty()
        process = subprocess.Popen([launcher], stdout=subprocess.PIPE, stderr=slave, stdin=subprocess.DEVNULL,
                                   env=sealed_env(user_env(self.appdata)), cwd=self.dir)
        os.close(slave)
        out, _ = process.communicate(timeout=120)
        seen = read_terminal(master)
        os.close(master)
        self.assertEqual(process.returncode, 0)
        self.assertEqual(out, b"hello from the application\n")
        self.assertIn(("installing %s" % self.name).encode(), seen)


class InstallPathsAndArguments(JavaJarCase):
    def test_appdir_installdir_a_folders_destination_and_packed_arguments(self):
        native = self.mkdir("native-libs")
        with open(os.path.join(native, "lib.txt"), "w") as text:
            text.write("a native library")
        launcher = self.pack_app("carton.test.Args", working_directory="launch",
                                 java_option="-Dcarton.prop=$APPDIR/native|$INSTALLDIR",
                                 add_dir=host_path(native) + "=native/x64", app_argument=["-open", "two words"])
        result = self.start(launcher, ["---", "file.txt"], cwd=self.mkdir("work"))
        self.assertEqual(result.returncode, 0, result.out + result.err)
        install = os.path.join(self.appdata, self.name)
        with open(os.path.join(install, "jre", "app", "native", "x64", "lib.txt")) as text:
            self.assertEqual(text.read(), "a native library")
        units = [" ".join("%04x" % ord(c) for c in arg) for arg in ("-open", "two words", "file.txt")]
        if WINDOWS:
            home = host_path(install)
            self.assertIn("-Dcarton.prop=%s\\jre\\app/native|%s" % (home, home), self.options())
            self.assertIn("args 3", result.records)
        else:
            self.assertIn("prop=%s/jre/app/native|%s\n" % (install, install), result.out)
            self.assertIn("args=3\n", result.out)
            self.assertIn("".join("arg=%s\n" % u for u in units), result.out)
            self.assertIn("command=carton.test.Args -open two words file.txt\n", result.out)
        inspect = run(program("carton-pack"), ["--inspect", host_path(launcher)])
        self.assertIn("application arguments: -open | two words\n", inspect.out)

    def test_a_destination_that_leaves_the_folder_is_refused(self):
        folder = self.mkdir("data")
        for destination in ("../up", "/abs", "a/../../b", "con"):
            with self.subTest(destination):
                jar = test_jar(self.path("d.jar"), "carton.test.Args")
                result = pack(jar=jar, runtime=self.runtime, name=self.name, output=self.path("d"),
                              add_dir=host_path(folder) + "=" + destination, check=False)
                self.assertEqual(result.returncode, 1, result.out)
                self.assertIn("--add-dir", result.err)


class ManifestAttributes(JavaJarCase):
    def test_add_opens_add_exports_and_native_access_reach_the_jvm(self):
        cases = [
            ([], "refused InaccessibleObjectException", []),
            (["Add-Opens: java.base/java.lang"], "opened", ["--add-opens=java.base/java.lang=ALL-UNNAMED"]),
            (["Add-Opens: java.base/java.lang java.base/java.util", "Add-Exports: java.base/sun.nio.ch",
              "Enable-Native-Access: ALL-UNNAMED"], "opened",
             ["--add-opens=java.base/java.lang=ALL-UNNAMED", "--add-opens=java.base/java.util=ALL-UNNAMED",
              "--add-exports=java.base/sun.nio.ch=ALL-UNNAMED", "--enable-native-access=ALL-UNNAMED"]),
        ]
        for lines, said, options in cases:
            with self.subTest(lines=lines):
                self.name = "Jar" + uuid.uuid4().hex[:8]
                launcher = self.pack_app("carton.test.Opens", lines=lines)
                result = self.start(launcher, ["---"])
                self.assertEqual(result.returncode, 0, result.out + result.err)
                if WINDOWS:
                    self.assertEqual([o for o in self.options()[2:] if not o.startswith("-Dsun.java.")], options)
                else:
                    self.assertIn(said + "\n", result.out)

    def test_what_the_manifest_names_is_checked_at_pack_time(self):
        # A module the runtime lacks is passed by, as java passes it by.
        jar = test_jar(self.path("passed.jar"), "carton.test.Args",
                       ["Add-Opens: no.such.module/p java.base/java.lang", "Add-Exports: jdk.deploy/x"])
        packed = pack(jar=jar, runtime=self.runtime, name=self.name, output=self.path("passed" + EXE))
        self.assertIn("note: the jar's Add-Opens names the module no.such.module, which the runtime does not have; "
                      "passed by, as java does", packed.out)
        self.assertIn("note: the jar's Add-Exports names the module jdk.deploy", packed.out)
        inspect = run(program("carton-pack"), ["--inspect", host_path(self.path("passed" + EXE))])
        self.assertIn("java options: --add-opens=java.base/java.lang=ALL-UNNAMED\n", inspect.out)
        cases = [
            (["Add-Opens: java.base"], "no module/package pair"),
            (["Enable-Native-Access: com.example"], "may only be ALL-UNNAMED"),
            (["Launcher-Agent-Class: no.such.Agent"], "which the jar does not hold"),
            (["SplashScreen-Image: missing.png"], "which the jar does not hold"),
        ]
        for lines, message in cases:
            with self.subTest(lines=lines):
                jar = test_jar(self.path("bad.jar"), "carton.test.Args", lines)
                result = pack(jar=jar, runtime=self.runtime, name=self.name, output=self.path("bad" + EXE), check=False)
                self.assertEqual(result.returncode, 1, result.out)
                self.assertIn(message, result.err)
                self.assertEqual(result.err.count("\n"), 1, result.err)
                self.assertFalse(os.path.exists(self.path("bad" + EXE)))


@unittest.skipIf(WINDOWS, "a splash screen and an agent of a real JVM")
class SplashAndAgent(ScratchTestCase):
    """One application with both, packed from the JDK (java.desktop and java.instrument come in
    because its manifest needs them), started on a virtual display."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="carton-splash-")
        image = os.path.join(cls.work, "splash.png")
        with open(image, "wb") as out:
            out.write(png(120, 60))
        cls.jar = test_jar(os.path.join(cls.work, "app.jar"), "carton.test.Splash",
                           ["Launcher-Agent-Class: carton.test.Agent"])
        cls.launcher = os.path.join(cls.work, "app")
        cls.packed = pack(jar=cls.jar, jdk=JDK_HOME, modules="java.base", splash=image,
                          name="Splash" + uuid.uuid4().hex[:6], output=cls.launcher, timeout=600, check=False)
        cls.display = None
        if shutil.which("Xvfb"):
            # The server picks a free display and names it once it listens.
            ready, said = os.pipe()
            cls.display = subprocess.Popen(["Xvfb", "-displayfd", str(said), "-screen", "0", "800x600x24",
                                            "-nolisten", "tcp"], pass_fds=(said,),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=sealed_env())
            os.close(said)
            with os.fdopen(ready) as number:
                cls.display_name = ":" + number.readline().strip()

    @classmethod
    def tearDownClass(cls):
        if cls.display is not None:
            cls.display.terminate()  # the server removes its lock and socket, which another test's server may take next
            cls.display.wait()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_splash_screen_is_up_in_main_and_the_agent_started_before_it(self):
        self.assertEqual(self.packed.returncode, 0, self.packed.err)
        self.assertIsNotNone(self.display, "Xvfb is needed")
        env = dict(user_env(self.mkdir("appdata")), DISPLAY=self.display_name)
        result = run(self.launcher, ["---"], cwd=self.dir, env=env)
        self.assertEqual(result.returncode, 0, result.out + result.err)
        self.assertIn("splash=true\n", result.out)
        self.assertIn("!/splash.png\n", result.out)  # the image from the jar
        self.assertIn("agent=started with instrumentation true\n", result.out)
        inspect = run(program("carton-pack"), ["--inspect", self.launcher])
        self.assertIn("splash image: splash.png\n", inspect.out)
        self.assertIn("launcher agent: carton.test.Agent\n", inspect.out)
        self.assertIn("java.desktop", inspect.out)
        self.assertIn("java.instrument", inspect.out)
        # A typed -splash:FILE is the launcher's: the JVM never sees it.
        typed = run(self.launcher, ["-splash:" + os.path.join(self.work, "splash.png"), "---"], cwd=self.dir, env=env)
        self.assertEqual(typed.returncode, 0, typed.out + typed.err)
        self.assertIn("splash=true\n", typed.out)


class NewestVersion(JavaJarCase):
    def test_an_updater_that_starts_the_new_executable_and_exits_gets_the_new_version(self):
        old = self.pack_app("carton.test.Wait", label="v1")
        first = run(old, ["---", "first"], cwd=self.dir, popen=True,
                    env=dict(user_env(self.appdata), CARTON_STANDIN_LOG=host_path(self.path("first.log"))))
        line = "-"
        while line and "in main" not in line:
            line = first.stdout.readline().decode()
        self.assertIn("in main", line)
        new = self.pack_app("carton.test.Args", label="v2", version=2)
        if os.path.exists(self.log):
            os.remove(self.log)
        second = run(new, ["---", "opened on a file"], cwd=self.dir, popen=True,
                     env=dict(user_env(self.appdata), CARTON_STANDIN_LOG=host_path(self.log), CARTON_TRACE="1"))
        # The old copy ends once the new one waits for it, as an updater that started the new
        # executable does: the wait is what is under test, whatever the machine's speed.
        err = []
        line = "-"
        while line and "waiting up to" not in line:
            line = second.stderr.readline().decode()
            err.append(line)
        first.stdin.close()
        out, rest = second.communicate(timeout=120)
        first.wait(timeout=60)
        first.stdout.close()
        first.stderr.close()
        second.out, second.err = normalize(out), "".join(err) + normalize(rest)
        second.records = standin_records(self.log)
        self.assertEqual(second.returncode, 0, second.out + second.err)
        self.assertIn("waiting up to", second.err)
        self.assertIn("refresh: extracting carton.runtime.zip", second.err)
        with open(os.path.join(self.appdata, self.name, "carton.version")) as stamp:
            self.assertEqual(stamp.read(), "2\n")
        if WINDOWS:
            self.assertIn("class carton/test/Args", second.records)
        else:
            self.assertIn("args=1\n", second.out)


if __name__ == "__main__":
    unittest.main()


@unittest.skipIf(WINDOWS, "the real JVM's own log file")
class JvmLogFile(JavaJarCase):
    """What the JVM writes to a stream of its own goes there; only its standard output and
    error words are the launcher's to place."""

    def test_a_log_file_gets_the_log_and_standard_output_keeps_the_applications(self):
        packed_log, typed_log = self.path("packed-gc.log"), self.path("typed-gc.log")
        launcher = self.pack_app("carton.test.Hello", java_option="-Xlog:gc*:file=" + packed_log, console=True)
        cases = [
            # label, typed options, the log file written, whether standard output holds the log
            ("packed", [], packed_log, False),
            ("typed", ["-Xlog:gc*:file=" + typed_log], typed_log, False),
            ("typed to standard output", ["-Xlog:gc:stdout"], None, True),
        ]
        for label, typed, log, on_stdout in cases:
            with self.subTest(label):
                for path in (packed_log, typed_log):
                    if os.path.exists(path):
                        os.remove(path)
                result = self.start(launcher, typed + ["---"])
                self.assertEqual(result.returncode, 0, result.out + result.err)
                if log is not None:
                    with open(log, encoding="utf-8", errors="replace") as written:
                        self.assertIn("Using ", written.read())  # the collector it chose, its first line
                # (A command-line tool's JVM says what it says while starting on standard error.)
                self.assertEqual("[gc" in result.out + result.err, on_stdout, result.out + result.err)
                self.assertEqual(result.out, "hello from the application\n")
